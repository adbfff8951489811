#include "tools/bind/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvin::bind {

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

unique_fd::~unique_fd() { close(); }

int unique_fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int unique_fd::close() {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close fails, so it is never retried.
  const int result = ::close(release());
  return result == 0 ? 0 : errno;
}

std::string open_regular(const std::string& path, unique_fd& fd, struct stat& st) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it has no effect on a regular file's reads.
  unique_fd opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!opened.valid()) return "cannot open: " + error_text(errno);
  if (::fstat(opened.get(), &st) != 0) return "cannot stat: " + error_text(errno);
  if (S_ISDIR(st.st_mode)) return "is a directory";
  // A pipe or device has no fixed size that a copy could be checked against.
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  fd = std::move(opened);
  return "";
}

std::string read_small_file(const std::string& path, std::string& text, std::size_t limit) {
  unique_fd fd;
  struct stat st {};
  if (std::string why = open_regular(path, fd, st); !why.empty()) return why;
  std::vector<unsigned char> bytes;
  const int e = read_to_end(fd.get(), limit, bytes);
  if (e == EFBIG) return "is larger than " + std::to_string(limit / 1024) + " KiB";
  if (e != 0) return "cannot read: " + error_text(e);
  text.assign(bytes.begin(), bytes.end());
  return "";
}

int read_to_end(int fd, std::size_t limit, std::vector<unsigned char>& out) {
  out.clear();
  unsigned char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (static_cast<std::size_t>(n) > limit - out.size()) return EFBIG;
    out.insert(out.end(), buffer, buffer + n);
  }
}

int write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write that makes no progress would loop forever; treat it as a full device.
    if (n == 0) return ENOSPC;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int pread_exact(int fd, unsigned char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENODATA;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

int pwrite_all(int fd, const unsigned char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

std::string error_text(int error) { return std::strerror(error); }

}  // namespace tarvin::bind
