// Thin, checked wrappers over the file calls tarvin-bind makes. Every one reports failure with the
// errno value, because a write that silently comes up short is exactly the fault this tool exists
// to rule out.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvin::bind {

class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept;
  ~unique_fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  // Closes now and reports the result: on some file systems close is where a write error shows.
  int close();

 private:
  int fd_ = -1;
};

// Opens a regular file for reading. Returns "" or why not ("cannot open: ...", "is a directory").
std::string open_regular(const std::string& path, unique_fd& fd, struct stat& st);

// Reads a small regular file (an allowed_signers file, a signature) whole into text, at most
// limit bytes. Returns "" or why not.
std::string read_small_file(const std::string& path, std::string& text, std::size_t limit = 1024 * 1024);

// Each returns 0 on success or an errno value.
// Reads from the current position until end of file, failing with EFBIG past limit bytes.
int read_to_end(int fd, std::size_t limit, std::vector<unsigned char>& out);
int write_all(int fd, const unsigned char* data, std::size_t size);
int pread_exact(int fd, unsigned char* data, std::size_t size, std::uint64_t offset);
int pwrite_all(int fd, const unsigned char* data, std::size_t size, std::uint64_t offset);

std::string error_text(int error);

}  // namespace tarvin::bind
