#include "platform/file.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvin {

namespace {

// openat, not open: the 64-bit ARM kernel has no open.
int open_raw(const char* path, int flags, unsigned mode) {
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags | O_LARGEFILE | O_NOCTTY, mode));
}

}  // namespace

int open_path(const char* path, int flags, unsigned mode) {
  const int fd = open_raw(path, flags, mode);
  if (fd < 0 || fd > 2) return fd;
  const int moved =
      static_cast<int>(syscall(SYS_fcntl, fd, (flags & O_CLOEXEC) != 0 ? F_DUPFD_CLOEXEC : F_DUPFD, 3));
  const int error = errno;
  close_fd(fd);
  errno = error;
  return moved;
}

int open_lowest(const char* path, int flags) { return open_raw(path, flags, 0); }

long read_fd(int fd, void* buffer, std::size_t size) { return syscall(SYS_read, fd, buffer, size); }

long write_fd(int fd, const void* data, std::size_t size) { return syscall(SYS_write, fd, data, size); }

void close_fd(int fd) { syscall(SYS_close, fd); }

unique_fd::~unique_fd() {
  if (fd_ >= 0) close_fd(fd_);
}

int open_for_reading(const char* path) { return open_path(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

bool make_blocking(int fd) {
  const long flags = syscall(SYS_fcntl, fd, F_GETFL);
  return flags >= 0 && syscall(SYS_fcntl, fd, F_SETFL, flags & ~static_cast<long>(O_NONBLOCK)) == 0;
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const long written = write_fd(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

bool line_reader::fill() {
  if (finished_) return false;
  for (;;) {
    // At the limit one more byte is asked for, only to tell a file that ends there from one
    // that goes on.
    const std::size_t wanted = left_ == 0 ? 1 : std::min(left_, sizeof buffer_);
    const long got = read_fd(fd_, buffer_, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A read error ends the file like its end does.
      finished_ = true;
      return false;
    }
    if (left_ == 0) {
      finished_ = true;
      exceeded_ = true;
      return false;
    }
    left_ -= static_cast<std::size_t>(got);
    start_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
  }
}

bool line_reader::next(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    if (start_ == end_ && !fill()) {
      if (!exceeded_) return any;
      line.clear();
      return false;
    }
    any = true;
    const char* begin = buffer_ + start_;
    const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
    if (newline != nullptr) {
      line.append(begin, static_cast<std::size_t>(newline - begin));
      start_ += static_cast<std::size_t>(newline - begin) + 1;
      return true;
    }
    line.append(begin, end_ - start_);
    start_ = end_;
  }
}

}  // namespace tarvin
