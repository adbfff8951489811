#include "tools/bind/bound_copy.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "tools/bind/template.h"

namespace tarvin::bind {

std::uint64_t opened_launcher::bundle_end() const {
  if (!record.has(record_has_bundle)) return size;
  const std::uint64_t offset = bundle_offset();
  const std::uint64_t length = record.bundle_length;
  return length > std::numeric_limits<std::uint64_t>::max() - offset
             ? std::numeric_limits<std::uint64_t>::max()
             : offset + length;
}

std::string digest_of_range(const opened_launcher& launcher, std::uint64_t begin, std::uint64_t end,
                            sha256_digest& digest) {
  sha256 hash;
  const std::vector<unsigned char>& front = launcher.file.front;
  std::uint64_t at = begin;
  if (at < front.size()) {
    const std::uint64_t upto = std::min<std::uint64_t>(end, front.size());
    hash.update(front.data() + at, static_cast<std::size_t>(upto - at));
    at = upto;
  }
  std::vector<unsigned char> buffer(at < end ? 1024 * 1024 : 0);
  while (at < end) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
    if (const int e = pread_exact(launcher.fd.get(), buffer.data(), n, at)) return error_text(e);
    hash.update(buffer.data(), n);
    at += n;
  }
  digest = hash.finish();
  return "";
}

std::string open_launcher(const std::string& path, opened_launcher& launcher) {
  struct stat st {};
  if (std::string why = open_regular(path, launcher.fd, st); !why.empty()) return why;
  launcher.size = static_cast<std::uint64_t>(st.st_size);
  if (const int e = read_launcher_file(launcher.fd.get(), launcher.size, launcher.file))
    return "cannot read: " + error_text(e);
  if (!launcher.file.problem.empty()) return launcher.file.problem;
  const template_info& info = launcher.file.info;
  if (record_state_of(launcher.file.front.data(), launcher.file.front.size(), info) == record_state::usable)
    launcher.record = decode_record(launcher.file.front.data() + info.record_position);
  return "";
}

}  // namespace tarvin::bind
