#include "tools/bind/targets.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "tools/bind/files.h"

namespace tarvin::bind {

namespace {

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "linux-arm, linux-x64", or "none" when the directory holds no template.
std::string installed_targets(const std::string& directory) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  while (dir) {
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && is_file(directory + "/" + name + "/tarvin")) names.push_back(name);
  }
  if (names.empty()) return "none";
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

std::string installed_template(const std::string& target, std::string& path) {
  // The real path, so that a link to the tool (in a project's tools directory, say) still finds
  // the templates installed with it.
  const std::unique_ptr<char, void (*)(void*)> self(::realpath("/proc/self/exe", nullptr), ::free);
  if (!self) return "cannot find tarvin-bind's own path: " + error_text(errno);
  const std::string directory = parent_of(parent_of(self.get())) + "/lib/tarvin";
  const std::string candidate = directory + "/" + target + "/tarvin";
  if (!is_file(candidate))
    return "no template for " + target + " at " + candidate +
           " (installed targets: " + installed_targets(directory) + ")";
  path = candidate;
  return "";
}

}  // namespace tarvin::bind
