#include "tools/bind/targets.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "tools/bind/bind.h"
#include "tools/bind/elf_reader.h"
#include "tools/bind/files.h"
#include "tools/bind/launcher_file.h"
#include "tools/bind/options.h"
#include "tools/bind/text.h"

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

// The names of directory's entries that may be targets, as the directory spells them.
std::vector<std::string> target_entries(const std::string& directory) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  while (dir) {
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (is_target_name(name) && is_file(directory + "/" + name + "/tarvin")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool is_template_of(const std::string& path, const std::string& target) {
  unique_fd fd;
  struct stat st {};
  if (!open_regular(path, fd, st).empty()) return false;
  launcher_file file;
  if (read_launcher_file(fd.get(), static_cast<std::uint64_t>(st.st_size), file) != 0) return false;
  if (file.info.error != template_error::none) return false;
  return target_name(file.info.elf, interpreter(file.front.data(), file.front.size(), file.info.elf)) ==
         target;
}

// How a template comes to be installed in directory, the lib/tarvin of a prefix.
std::string install_hint(const std::string& directory) {
  return "'cmake --install build/<preset> --prefix " + printable(parent_of(parent_of(directory))) +
         "' installs a template tree's template beside this tool";
}

// "linux-arm, linux-x64", or "none".
std::string names_of(const std::vector<installed_target>& targets) {
  if (targets.empty()) return "none";
  std::string text;
  for (const installed_target& target : targets) text += (text.empty() ? "" : ", ") + target.name;
  return text;
}

}  // namespace

std::string template_directory(std::string& directory) {
  // The real path, so that a link to the tool (in a project's tools directory, say) still finds
  // the templates installed with it.
  const std::unique_ptr<char, void (*)(void*)> self(::realpath("/proc/self/exe", nullptr), ::free);
  if (!self) return "cannot find tarvin-bind's own path: " + error_text(errno);
  directory = parent_of(parent_of(self.get())) + "/lib/tarvin";
  return "";
}

std::vector<installed_target> installed_targets(const std::string& directory) {
  std::vector<installed_target> targets;
  for (const std::string& name : target_entries(directory)) {
    const std::string path = directory + "/" + name + "/tarvin";
    if (is_template_of(path, name)) targets.push_back({name, path});
  }
  return targets;
}

std::string installed_template(const std::string& target, std::string& path) {
  std::string directory;
  if (std::string why = template_directory(directory); !why.empty()) return why;
  const std::vector<std::string> entries = target_entries(directory);
  if (std::find(entries.begin(), entries.end(), target) == entries.end())
    return unknown_target_reason(target);
  path = directory + "/" + target + "/tarvin";
  return "";
}

std::string unknown_target_reason(const std::string& target) {
  std::string directory;
  if (std::string why = template_directory(directory); !why.empty()) return why;
  const std::vector<installed_target> targets = installed_targets(directory);
  std::string installed = "installed targets: " + names_of(targets);
  if (targets.empty())
    installed += "; " + install_hint(directory) + ", or give a template's path in place of --target";
  // A name that is no target name is never made into a path: "../x" would lead out of the
  // directory, and the path would only mislead.
  if (!is_target_name(target))
    return "no template for '" + printable(target) + "' in " + printable(directory) + " (" + installed +
           "; a target name has only the letters a-z, digits and '-')";
  return "no template for " + target + " at " + printable(directory + "/" + target + "/tarvin") + " (" +
         installed + ")";
}

int run_targets(bool json) {
  std::string directory;
  if (std::string why = template_directory(directory); !why.empty()) {
    report_error("targets", why);
    return exit_failure;
  }
  const std::vector<installed_target> targets = installed_targets(directory);
  if (targets.empty() && !json) {
    // An empty listing would read as success; a publisher who asks has nothing to bind with.
    report_error("targets", "no template is installed beside tarvin-bind, in " + printable(directory) + " (" +
                                install_hint(directory) + ")");
    return exit_failure;
  }
  if (json) {
    std::printf("{\"directory\": %s, \"targets\": [", json_string(directory).c_str());
    for (std::size_t i = 0; i < targets.size(); ++i)
      std::printf("%s{\"target\": %s, \"template\": %s}", i == 0 ? "" : ", ",
                  json_string(targets[i].name).c_str(), json_string(targets[i].path).c_str());
    std::printf("]}\n");
  } else {
    for (const installed_target& target : targets)
      std::printf("%s: %s\n", target.name.c_str(), printable(target.path).c_str());
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_error("standard output", "cannot write: " + error_text(errno));
    return exit_failure;
  }
  return targets.empty() ? exit_failure : exit_ok;
}

}  // namespace tarvin::bind
