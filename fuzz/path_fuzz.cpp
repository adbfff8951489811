// The path helpers on arbitrary bytes. The input is a path and a name separated by the first NUL
// (neither can hold one: the name is a C string, and paths from the kernel never do). Each
// helper is checked against what it promises rather than against a copy of its own code.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/path.h"

namespace {

using tarvin::fuzz::escaped;

std::string collapse_slashes(std::string_view path) {
  std::string out;
  for (const char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// The directory part spelled without repeated "/": every component but the last, rooted when
// the path is. A relative path of one component names that component as the directory.
std::string model_parent_collapsed(std::string_view path) {
  const std::vector<std::string_view> parts = components(path);
  const bool rooted = !path.empty() && path[0] == '/';
  if (parts.empty()) return "/";
  if (!rooted && parts.size() == 1) return std::string(parts[0]) + "/";
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    out += parts[i];
    out += '/';
  }
  return out;
}

void check_join(const std::string& path, const char* name) {
  std::string joined = path;
  tarvin::join_path(joined, name);
  const std::string_view n = name;
  const std::string where =
      "join_path(\"" + escaped(path) + "\", \"" + escaped(n) + "\") gave \"" + escaped(joined) + "\"";
  if (!n.empty() && n[0] == '/') {
    FUZZ_CHECK(joined == n, where);
    return;
  }
  // Otherwise the path is kept as it was and the name closes the result.
  FUZZ_CHECK(joined.size() >= path.size() + n.size() && joined.compare(0, path.size(), path) == 0 &&
                 joined.compare(joined.size() - n.size(), n.size(), n) == 0,
             where);
  const std::string_view seam =
      std::string_view(joined).substr(path.size(), joined.size() - path.size() - n.size());
  const bool needs_slash = !path.empty() && path.back() != '/';
  FUZZ_CHECK(seam == (needs_slash ? "/" : ""), where);
  // The "/" it adds stands between two bytes that are not "/".
  if (needs_slash && !n.empty()) FUZZ_CHECK(joined[path.size() + 1] != '/', where);
}

void check_parent(const std::string& path) {
  const std::string parent = tarvin::parent_directory(path);
  const std::string where = "parent_directory(\"" + escaped(path) + "\") gave \"" + escaped(parent) + "\"";
  FUZZ_CHECK(!parent.empty() && parent.back() == '/', where);
  FUZZ_CHECK(parent == "/" || parent[parent.size() - 2] != '/', where);
  FUZZ_CHECK(collapse_slashes(parent) == model_parent_collapsed(path),
             where + ", expected the same as \"" + model_parent_collapsed(path) + "\"");
  // Nothing is rewritten: the parent, less its final "/", is the path's own beginning, followed
  // in the path by "/" (or the path's end, for a relative name of one component).
  const std::string_view stem = std::string_view(parent).substr(0, parent.size() - 1);
  if (!stem.empty()) {
    FUZZ_CHECK(path.compare(0, stem.size(), stem) == 0, where);
    FUZZ_CHECK(path.size() == stem.size() || path[stem.size()] == '/', where);
  }
}

void check_file_name(const std::string& path) {
  const std::string name = tarvin::file_name_of(path);
  const std::string where = "file_name_of(\"" + escaped(path) + "\") gave \"" + escaped(name) + "\"";
  FUZZ_CHECK(name.find('/') == std::string::npos, where);
  FUZZ_CHECK(name.size() <= path.size() && path.compare(path.size() - name.size(), name.size(), name) == 0,
             where);
  FUZZ_CHECK(name.size() == path.size() || path[path.size() - name.size() - 1] == '/', where);

  // Putting the name back into its directory names the same file, for every path that has a
  // directory part of its own and names something in it.
  if (path.find('/') != std::string::npos && path.back() != '/') {
    std::string rejoined = tarvin::parent_directory(path);
    tarvin::join_path(rejoined, name.c_str());
    FUZZ_CHECK(collapse_slashes(rejoined) == collapse_slashes(path),
               where + "; joined to its parent it is \"" + escaped(rejoined) + "\"");
  }
}

void check_lower(const char* text) {
  const std::string lowered = tarvin::lower_copy(text);
  const std::size_t length = std::strlen(text);
  const std::string where = "lower_copy(\"" + escaped(text) + "\") gave \"" + escaped(lowered) + "\"";
  FUZZ_CHECK(lowered.size() == length, where);
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    const char expected = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    FUZZ_CHECK(lowered[i] == expected, where + " at byte " + std::to_string(i));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string path(input.substr(0, nul));
  const std::string name = nul == std::string_view::npos ? std::string{} : std::string(input.substr(nul + 1));
  const char* name_text = name.c_str();  // up to any further NUL

  const bool rooted = !path.empty() && path[0] == '/';
  FUZZ_CHECK(tarvin::is_absolute(path) == rooted && tarvin::is_absolute(path.c_str()) == rooted,
             "is_absolute(\"" + escaped(path) + "\")");
  FUZZ_CHECK(tarvin::is_absolute(name_text) == (name_text[0] == '/'),
             "is_absolute(\"" + escaped(name_text) + "\")");

  check_join(path, name_text);
  check_join(path, "");
  check_join("", name_text);
  check_join(path, path.c_str());
  check_parent(path);
  check_parent(name_text);
  check_file_name(path);
  check_file_name(name_text);
  check_lower(path.c_str());
  check_lower(name_text);
  return 0;
}
