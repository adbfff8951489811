#include "tools/bind/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tools/bind/files.h"

namespace tarvin::bind {

output_name split_output(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// OUTPUT may be a symbolic link, such as bin/app -> app-1.2: the file is written through it, in
// place of the file the link leads to, so that the link keeps its target and that target is the
// fresh file. A dangling link leads to the file to create. A copy's name is bound relative to
// that file's directory, which is where the launcher, resolving its own path, will look.
outcome follow_output_links(std::string& path) {
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    // The kernel's own limit on links followed in one lookup.
    if (hops == 40) return failure{path, "is a chain of too many symbolic links"};
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return failure{path, "cannot read the symbolic link: " + error_text(errno)};
    if (static_cast<std::size_t>(n) >= target.size()) return failure{path, "changed while being read"};
    target.resize(static_cast<std::size_t>(n));
    if (!target.starts_with('/')) {
      const output_name where = split_output(path);
      target = (where.directory == "/" ? "/" : where.directory + "/") + target;
    }
    path = std::move(target);
  }
}

outcome check_output(const std::string& path, const output_name& where,
                     std::optional<struct stat>& existing) {
  if (where.base.empty() || where.base == "." || where.base == "..")
    return failure{path, "names a directory, not the file to write", exit_usage};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;  // not there yet, or creating it will say why
  if (S_ISDIR(st.st_mode)) return failure{path, "is a directory"};
  if (!S_ISREG(st.st_mode)) return failure{path, "exists and is not a regular file"};
  existing = st;
  return std::nullopt;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

outcome sync_directory(const std::string& directory, const std::string& output_path) {
  unique_fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int e = dir.valid() ? 0 : errno;
  if (e == 0 && ::fsync(dir.get()) != 0) e = errno;
  if (e == 0) e = dir.close();
  // The new file is complete and verified at this point, and the previous OUTPUT is already gone:
  // removing the new one would not bring it back, so it stays and the failure is reported.
  if (e != 0)
    return failure{output_path, "written and verified, but syncing its directory failed: " + error_text(e)};
  return std::nullopt;
}

}  // namespace tarvin::bind
