#include "platform/path.h"

namespace tarvin {

bool is_absolute(const char* path) { return path[0] == '/'; }

bool is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

void assign_text(std::string& text, const char* data, std::size_t size) {
  text.clear();
  text.append(data, size);
}

void join_path(std::string& path, std::string_view name) {
  if (!name.empty() && name[0] == '/') {
    assign_text(path, name.data(), name.size());
    return;
  }
  path.reserve(path.size() + 1 + name.size());
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
}

std::string parent_directory(const std::string& path) {
  std::string::size_type end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return "/";
  const std::string::size_type slash = path.rfind('/', end - 1);
  std::string::size_type keep = end;
  if (slash != std::string::npos) {
    keep = slash;
    while (keep > 0 && path[keep - 1] == '/') --keep;
    if (keep == 0) return "/";
  }
  // One copy that takes the "/" at keep along, where there is one (always, but for a bare name).
  const std::string::size_type copied = keep < path.size() ? keep + 1 : keep;
  std::string parent(path.data(), path.data() + copied);
  if (copied == keep) parent.push_back('/');
  return parent;
}

std::string file_name_of(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return path.substr(slash + 1);
}

std::string lower_copy(const char* text) {
  std::string result(text);
  // The C locale's tolower, which the launcher never leaves: only A to Z change.
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

}  // namespace tarvin
