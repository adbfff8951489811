// Plain descriptor I/O. The launcher reads a few small files and writes whole lines; the C
// library's streams would add buffering it does not need and, since every symbol is bound at
// load time, a dozen more imports to bind at every start.
#pragma once

#include <cstddef>
#include <string>

namespace tarvin {

// Owns one open descriptor; closes it when destroyed. -1 holds nothing.
class unique_fd {
 public:
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd();
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); -1 with errno set on failure. Non-blocking, so
// that a FIFO put where a configuration file belongs reads as empty instead of stopping the
// launch until some writer comes; regular files are not affected.
int open_for_reading(const char* path);

// Writes all of data, retrying after interruptions and short writes; any other failure ends the
// write silently (a full disk or a closed descriptor must not stop the launch).
void write_all(int fd, const char* data, std::size_t size);

// Reads a descriptor line by line. A line is everything up to a newline, which is not part of
// it; a last line without a newline counts too. Lines may be of any length and hold any bytes.
class line_reader {
 public:
  explicit line_reader(int fd) : fd_(fd) {}
  // The next line into line; false at the end of the file or on a read error.
  bool next(std::string& line);

 private:
  bool fill();

  int fd_;
  char buffer_[512];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool finished_ = false;
};

}  // namespace tarvin
