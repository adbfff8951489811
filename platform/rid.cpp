#include "platform/rid.h"

#include <string_view>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace tarvin {
namespace {

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Keeps only the major release (or, for alpine, major.minor) where the distribution's
// packages are built per major release: what is left after that many more dots goes.
void cut_release(std::string& rid) {
  std::size_t at = 0;
  int parts = 1;
  if (starts_with(rid, "rhel.")) {
    at = 5;
  } else if (starts_with(rid, "rocky.")) {
    at = 6;
  } else if (starts_with(rid, "alpine.")) {
    at = 7;
    parts = 2;
  } else {
    return;
  }
  for (;; ++at) {
    at = rid.find('.', at);
    if (at == std::string::npos) return;
    if (--parts == 0) break;
  }
  rid.erase(at);
}

// remove_quotes in place.
void drop_quotes(std::string& text) {
  std::size_t kept = 0;
  for (const char c : text)
    if (c != '"' && c != '\'') text[kept++] = c;
  text.erase(kept);
}

}  // namespace

const char* arch_name() { return TARVIN_ARCH_NAME; }

std::string remove_quotes(std::string text) {
  drop_quotes(text);
  return text;
}

// The release's text is built in the one string that is returned: the ID= value, then "." and
// the VERSION_ID= value.
std::string os_release_rid_from(const char* path) {
  std::string rid;
  if (!path_exists(path)) return rid;
  const unique_fd file(open_for_reading(path));
  // A FIFO or a device holds no release description, and reading one may never end.
  if (!file || is_fifo_or_device(file.get())) return rid;
  // Past the read limit the keys found so far are all there are.
  line_reader lines(file.get());

  static constexpr char id_key[] = "ID=";
  static constexpr char version_key[] = "VERSION_ID=";
  std::string version;
  bool have_id = false;
  bool have_version = false;
  std::string line;
  while (!(have_id && have_version) && lines.next(line)) {
    if (!have_id && starts_with(line, id_key)) {
      assign_text(rid, line.data() + sizeof id_key - 1, line.size() - (sizeof id_key - 1));
      have_id = true;
    } else if (!have_version && starts_with(line, version_key)) {
      assign_text(version, line.data() + sizeof version_key - 1, line.size() - (sizeof version_key - 1));
      have_version = true;
    }
  }

  if (have_version) {
    rid += '.';
    rid += version;
  }
  drop_quotes(rid);
  cut_release(rid);
  return rid;
}

std::string os_release_rid() { return os_release_rid_from("/etc/os-release"); }

void machine_rid(std::string& out, bool use_fallback) {
  if (read_env("VELMAR_RUNTIME_ID", out)) return;
  out = os_release_rid();
  if (out.empty() && use_fallback) assign_text(out, "linux");
  if (out.empty()) return;
  out += '-';
  out += arch_name();
}

}  // namespace tarvin
