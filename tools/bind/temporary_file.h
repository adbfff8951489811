// The file a bound copy is written to before it takes OUTPUT's name. It lives in OUTPUT's own
// directory, so the final rename stays on one file system and is atomic: a running copy at OUTPUT
// keeps its old inode, and no reader ever sees a half-written file under that name.
#pragma once

#include <string>

#include "tools/bind/files.h"

namespace tarvin::bind {

class temporary_file {
 public:
  temporary_file() = default;
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;
  // Removes the file unless it was renamed into place: a failure leaves nothing behind.
  ~temporary_file();

  // Creates an empty, uniquely named file in directory. Returns 0 or an errno value.
  int create(const std::string& directory);
  int fd() const { return fd_.get(); }
  int close() { return fd_.close(); }
  // Renames the file to path; from then on it is no longer ours to remove.
  int rename_to(const std::string& path);

 private:
  void forget();

  unique_fd fd_;
  std::string path_;
};

}  // namespace tarvin::bind
