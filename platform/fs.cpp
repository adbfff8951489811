#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/path.h"
#include "trace/trace.h"

namespace tarvin {
namespace {

struct free_deleter {
  void operator()(char* p) const { std::free(p); }
};
struct dir_closer {
  void operator()(DIR* d) const { closedir(d); }
};

// realpath with the C library allocating the result, so no path length limit of ours applies.
bool resolve(const char* path, std::string& out, int& error) {
  const std::unique_ptr<char, free_deleter> resolved(realpath(path, nullptr));
  if (!resolved) {
    error = errno;
    return false;
  }
  out = resolved.get();
  return true;
}

bool is_directory_entry(DIR* dir, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
  // The entry type says nothing about a link's target, and some file systems report no type
  // at all: ask the file system, following links, relative to the open directory.
  struct stat info;
  if (fstatat(dirfd(dir), entry->d_name, &info, 0) != 0) return false;
  return S_ISDIR(info.st_mode);
}

}  // namespace

bool canonical_path(std::string& path) {
  int error = 0;
  if (resolve(path.c_str(), path, error)) return true;
  if (error != ENOENT) trace_error("realpath(%s) failed: %s", path.c_str(), std::strerror(error));
  return false;
}

bool path_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool self_exe_path(std::string& path) {
  int error = 0;
  return resolve("/proc/self/exe", path, error);
}

bool find_file_in(const std::string& directory, const char* file_name, std::string& path) {
  std::string candidate = directory;
  join_path(candidate, file_name);
  if (!path_exists(candidate)) return false;
  path = std::move(candidate);
  return true;
}

void list_directories(const std::string& directory, std::vector<std::string>& names) {
  const std::unique_ptr<DIR, dir_closer> dir(opendir(directory.c_str()));
  if (!dir) return;
  // A read error ends the listing like the end of the stream does.
  while (const dirent* entry = readdir(dir.get())) {
    if (fnmatch("*", entry->d_name, FNM_PATHNAME) != 0) continue;
    if (!is_directory_entry(dir.get(), entry)) continue;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
}

}  // namespace tarvin
