#include "platform/rid.h"

#include <string_view>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace tarvin {
namespace {

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Keeps only the major release (or, for alpine, major.minor) where the distribution's
// packages are built per major release.
void cut_release(std::string& rid) {
  if (starts_with(rid, "rhel.")) {
    const auto dot = rid.find('.', 5);
    if (dot != std::string::npos) rid.erase(dot);
    return;
  }
  if (starts_with(rid, "alpine.")) {
    const auto first = rid.find('.', 7);
    if (first == std::string::npos) return;
    const auto second = rid.find('.', first + 1);
    if (second != std::string::npos) rid.erase(second);
    return;
  }
  if (starts_with(rid, "rocky.")) {
    const auto dot = rid.find('.', 6);
    if (dot != std::string::npos) rid.erase(dot);
  }
}

}  // namespace

const char* arch_name() { return TARVIN_ARCH_NAME; }

std::string remove_quotes(std::string text) {
  std::size_t kept = 0;
  for (const char c : text)
    if (c != '"' && c != '\'') text[kept++] = c;
  text.resize(kept);
  return text;
}

std::string os_release_rid_from(const char* path) {
  if (!path_exists(path)) return {};
  const unique_fd file(open_for_reading(path));
  // A FIFO or a device holds no release description, and reading one may never end.
  if (!file || is_fifo_or_device(file.get())) return {};
  // Past the read limit the keys found so far are all there are.
  line_reader lines(file.get());

  static constexpr std::string_view id_key = "ID=";
  static constexpr std::string_view version_key = "VERSION_ID=";
  std::string id;
  std::string version;
  bool have_id = false;
  bool have_version = false;
  std::string line;
  while (!(have_id && have_version) && lines.next(line)) {
    if (!have_id && starts_with(line, id_key)) {
      id = line.substr(id_key.size());
      have_id = true;
    } else if (!have_version && starts_with(line, version_key)) {
      version = line.substr(version_key.size());
      have_version = true;
    }
  }

  std::string rid = id;
  if (have_version) rid += '.' + version;
  rid = remove_quotes(std::move(rid));
  cut_release(rid);
  return rid;
}

std::string os_release_rid() { return os_release_rid_from("/etc/os-release"); }

void machine_rid(std::string& out, bool use_fallback) {
  if (read_env("VELMAR_RUNTIME_ID", out)) return;
  out = os_release_rid();
  if (out.empty() && use_fallback) out = "linux";
  if (out.empty()) return;
  out += '-';
  out += arch_name();
}

}  // namespace tarvin
