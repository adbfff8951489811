#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "tools/bind/bind.h"
#include "tools/bind/files.h"
#include "tools/bind/template.h"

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

int run_show(const std::string& path) {
  const std::string subject = printable(path);
  unique_fd fd;
  struct stat st {};
  if (std::string why = open_regular(path, fd, st); !why.empty()) {
    report_error(subject, why);
    return exit_failure;
  }
  // A bound copy may carry a bundle of gigabytes after its executable image, and only the image
  // at the front is needed: read a little, and more only while the image turns out not to fit.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto cap = static_cast<std::size_t>(std::min<std::uint64_t>(size, max_template_size));
  std::vector<unsigned char> front;
  template_info info;
  for (std::size_t limit = std::min(cap, first_read);; limit = std::min(cap, limit * 16)) {
    if (const int e = read_up_to(fd.get(), limit, front)) {
      report_error(subject, "cannot read: " + error_text(e));
      return exit_failure;
    }
    info = inspect_template(front.data(), front.size());
    if (info.error != template_error::truncated || front.size() < limit || limit == cap) break;
  }
  if (!is_launcher(info)) {
    const bool cut_by_us = info.error == template_error::truncated && size > front.size();
    report_error(subject,
                 cut_by_us ? "its executable image is too large to be a launcher" : describe(info.error));
    return exit_failure;
  }

  const std::string bound =
      info.error == template_error::already_bound ? printable(info.bound_name) : "no (unbound template)";
  std::printf("bound: %s\n", bound.c_str());
  std::printf("bundle offset: %llu\n", static_cast<unsigned long long>(info.bundle_offset));
  std::printf("version: %s\n",
              info.version.empty() ? "unknown (no version what-string)" : info.version.c_str());
  std::printf("commit: %s\n", info.commit.empty() ? "unknown (no version what-string)" : info.commit.c_str());
  std::printf("target: %s\n", describe_target(info.elf).c_str());
  // A listing cut short by a full disk or a closed pipe must not pass for a complete one.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_error("standard output", "cannot write: " + error_text(errno));
    return exit_failure;
  }
  return exit_ok;
}

}  // namespace tarvin::bind
