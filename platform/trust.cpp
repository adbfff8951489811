#include "platform/trust.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/file_status.h"
#include "platform/secure.h"

namespace tarvin {
namespace {

path_trust judge(const file_status& info) {
  if (S_ISLNK(info.mode)) return path_trust::link;
  if (!trusted_owner(info.uid)) return path_trust::foreign_owner;
  // In a sticky directory only an entry's owner, the directory's owner and root may rename or
  // remove the entry, so root's /tmp hands nobody the entries of others.
  if (S_ISDIR(info.mode) && (info.mode & S_ISVTX) != 0 && info.uid == 0) return path_trust::trusted;
  if ((info.mode & S_IWGRP) != 0) return path_trust::group_writable;
  if ((info.mode & S_IWOTH) != 0) return path_trust::others_writable;
  return path_trust::trusted;
}

}  // namespace

// Each prefix is judged only once the one above it is trusted, and the entries of a trusted
// directory can be renamed or replaced by trusted users alone: so from "/" down, every prefix
// judged keeps naming what was judged, and the whole path is settled against everyone else
// without a descriptor held across the walk. A status call per component by its absolute
// prefix, as the loader's open will resolve it: qemu-user, which stands for the kernel in some
// tests, maps a guest's absolute path as a whole.
path_finding examine_trust(std::string& path) {
  char* const text = path.data();
  const std::size_t size = path.size();
  path_finding found{path_trust::unexamined, 0};
  if (text[0] != '/') return found;
  for (std::size_t end = 1;;) {
    // The prefix up to end, cut out by a NUL that is taken back at once.
    const char after = text[end];
    text[end] = '\0';
    file_status info;
    const bool examined = status_at(AT_FDCWD, text, AT_SYMLINK_NOFOLLOW, info);
    text[end] = after;
    found.length = end;
    found.trust = examined ? judge(info) : path_trust::unexamined;
    if (found.trust != path_trust::trusted) return found;
    std::size_t at = end;
    while (at < size && text[at] == '/') ++at;
    if (at == size) {
      found.length = size;
      return found;
    }
    for (end = at; end < size && text[end] != '/';) ++end;
  }
}

}  // namespace tarvin
