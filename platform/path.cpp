#include "platform/path.h"

#include <cctype>

namespace tarvin {

bool is_absolute(const char* path) { return path[0] == '/'; }

bool is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

void join_path(std::string& path, const char* name) {
  if (is_absolute(name)) {
    path = name;
    return;
  }
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
}

std::string parent_directory(const std::string& path) {
  std::string::size_type end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return "/";
  const std::string::size_type slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return path.substr(0, end) + '/';
  std::string::size_type run_start = slash;
  while (run_start > 0 && path[run_start - 1] == '/') --run_start;
  if (run_start == 0) return "/";
  return path.substr(0, run_start) + '/';
}

std::string file_name_of(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return path.substr(slash + 1);
}

std::string lower_copy(const char* text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

}  // namespace tarvin
