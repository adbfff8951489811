#include "platform/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvin {

unique_fd::~unique_fd() {
  if (fd_ >= 0) close(fd_);
}

int open_for_reading(const char* path) { return open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

bool line_reader::fill() {
  if (finished_) return false;
  for (;;) {
    const ssize_t got = read(fd_, buffer_, sizeof buffer_);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A read error ends the file like its end does.
      finished_ = true;
      return false;
    }
    start_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
  }
}

bool line_reader::next(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    if (start_ == end_ && !fill()) return any;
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
