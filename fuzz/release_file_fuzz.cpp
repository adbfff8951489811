// os_release_rid_from on release files of arbitrary bytes, held against a line-by-line model of
// the documented reading: the first "ID=" and the first "VERSION_ID=" line at line start, joined
// with ".", quotes removed, then at most one release cut. The last line counts even without a
// newline, which is the reader's chosen behaviour.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/rid.h"

namespace {

using tarvin::fuzz::escaped;

// Cuts at the first "." found at or after index from; nothing when there is none.
void cut_at_dot(std::string& text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '.') {
      text.resize(i);
      return;
    }
  }
}

std::string model_rid(std::string_view content) {
  std::string id;
  std::string version;
  bool have_id = false;
  bool have_version = false;
  while (!content.empty() && !(have_id && have_version)) {
    const std::size_t nl = content.find('\n');
    const std::string_view line = content.substr(0, nl);
    content = nl == std::string_view::npos ? std::string_view{} : content.substr(nl + 1);
    if (!have_id && line.substr(0, 3) == "ID=") {
      id = line.substr(3);
      have_id = true;
    }
    if (!have_version && line.substr(0, 11) == "VERSION_ID=") {
      version = line.substr(11);
      have_version = true;
    }
  }
  std::string joined = id;
  if (have_version) joined += "." + version;
  std::string rid;
  for (const char c : joined) {
    if (c != '"' && c != '\'') rid += c;
  }
  const std::string_view view = rid;
  if (view.substr(0, 5) == "rhel.") {
    cut_at_dot(rid, 5);
  } else if (view.substr(0, 7) == "alpine.") {
    // Keep major.minor: the cut is at the second "." from the eighth character on.
    std::size_t first = rid.find('.', 7);
    if (first != std::string::npos) cut_at_dot(rid, first + 1);
  } else if (view.substr(0, 6) == "rocky.") {
    cut_at_dot(rid, 6);
  }
  return rid;
}

bool has_key_line(std::string_view content, std::string_view key) {
  for (std::size_t at = 0; at <= content.size();) {
    if (content.substr(at, key.size()) == key) return true;
    const std::size_t nl = content.find('\n', at);
    if (nl == std::string_view::npos) return false;
    at = nl + 1;
  }
  return false;
}

tarvin::fuzz::scratch_file& release_file() {
  static tarvin::fuzz::scratch_file file;
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  release_file().rewrite(data, size);
  const std::string rid = tarvin::os_release_rid_from(release_file().path().c_str());
  const std::string model = model_rid(content);
  const std::string where = "release file \"" + escaped(content) + "\" gave \"" + escaped(rid) + "\"";

  FUZZ_CHECK(rid == model, where + ", the model \"" + escaped(model) + "\"");
  FUZZ_CHECK(rid.find_first_of("\"'\n") == std::string::npos, where);
  // A release always brings its "."; an empty result therefore means no release line and at
  // most an ID= line whose value was nothing but quotes.
  if (has_key_line(content, "VERSION_ID=")) FUZZ_CHECK(rid.find('.') != std::string::npos, where);
  if (rid.empty()) FUZZ_CHECK(!has_key_line(content, "VERSION_ID="), where);
  if (!has_key_line(content, "ID=") && !has_key_line(content, "VERSION_ID=")) FUZZ_CHECK(rid.empty(), where);
  return 0;
}
