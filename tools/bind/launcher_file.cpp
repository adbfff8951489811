#include "tools/bind/launcher_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tools/bind/bind.h"

namespace tarvin::bind {

namespace {

constexpr std::size_t first_read = 1024 * 1024;

// Extends out with the file's next bytes until it holds limit bytes or the file ends.
int read_up_to(int fd, std::size_t limit, std::vector<unsigned char>& out) {
  std::size_t got = out.size();
  out.resize(limit);
  while (got < limit) {
    const ssize_t n = ::read(fd, out.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return 0;
}

}  // namespace

int read_launcher_file(int fd, std::uint64_t size, launcher_file& file) {
  // A bound copy may carry a bundle of gigabytes after its executable image, and only the image
  // at the front is needed: read a little, and more only while the image turns out not to fit.
  const auto cap = static_cast<std::size_t>(std::min<std::uint64_t>(size, max_template_size));
  file.front.clear();
  for (std::size_t limit = std::min(cap, first_read);; limit = std::min(cap, limit * 16)) {
    if (const int e = read_up_to(fd, limit, file.front)) return e;
    file.info = inspect_template(file.front.data(), file.front.size());
    if (file.info.error != template_error::truncated || file.front.size() < limit || limit == cap) break;
  }
  file.problem.clear();
  if (!is_launcher(file.info)) {
    const bool cut_by_us = file.info.error == template_error::truncated && size > file.front.size();
    file.problem =
        cut_by_us ? "its executable image is too large to be a launcher" : describe(file.info.error);
  }
  return 0;
}

}  // namespace tarvin::bind
