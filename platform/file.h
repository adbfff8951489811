// Plain descriptor I/O. The launcher reads a few small files and writes whole lines; the C
// library's streams would add buffering it does not need and, since every symbol is bound at
// load time, a dozen more imports to bind at every start.
#pragma once

#include <cstddef>
#include <string>

namespace tarvin {

// open(2), read(2), write(2) and close(2), made through syscall(), which the directory listing
// binds anyway: every C library function imported is one more symbol to look up at every start,
// some 700 instructions each. Results and errno as the C library's functions give them;
// open_path adds O_LARGEFILE, as the C library does for 64-bit file offsets, and O_NOCTTY, so
// that a terminal named where a file belongs never becomes the process's controlling terminal.
// It never returns 0, 1 or 2: when the parent left a standard descriptor closed and /dev/null
// could not take its place, a file of the launcher's would otherwise become "standard error",
// receive the resolver's error output and, being close-on-exec, leave the runtime's children
// without one.
int open_path(const char* path, int flags, unsigned mode = 0);
// open_path's open as it is, for the one caller that means to fill a standard descriptor.
int open_lowest(const char* path, int flags);
long read_fd(int fd, void* buffer, std::size_t size);
long write_fd(int fd, const void* data, std::size_t size);
void close_fd(int fd);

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

// Clears O_NONBLOCK on an open descriptor; false when that fails.
bool make_blocking(int fd);

// Writes all of data, retrying after interruptions and short writes; any other failure ends the
// write silently (a full disk or a closed descriptor must not stop the launch).
void write_all(int fd, const char* data, std::size_t size);

// How much of a configuration file (an install-location file, the release file) is ever read:
// 4 MiB, a thousand times the longest path the kernel takes, yet little enough that a file that
// never ends (a link to /dev/zero, a huge file without a newline) costs a moment, not the
// process's memory.
constexpr std::size_t config_read_limit = std::size_t{4} << 20;

// Reads a descriptor line by line. A line is everything up to a newline, which is not part of
// it; a last line without a newline counts too. Lines may hold any bytes. Only the first limit
// bytes of the file are read: a line that does not end within them (by its newline or by the
// end of the file) is past the limit.
class line_reader {
 public:
  explicit line_reader(int fd, std::size_t limit = config_read_limit) : fd_(fd), left_(limit) {}
  // The next line into line; false (line empty) at the end of the file, on a read error or for
  // a line past the limit.
  bool next(std::string& line);
  // True once a line was past the limit; nothing more is read then.
  bool exceeded() const { return exceeded_; }

 private:
  bool fill();

  int fd_;
  std::size_t left_;
  char buffer_[512];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool finished_ = false;
  bool exceeded_ = false;
};

}  // namespace tarvin
