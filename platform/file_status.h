// A file's status as the launcher asks for it: its type and permission bits, owner and size.
#pragma once

#include <cstdint>

namespace tarvin {

struct file_status {
  unsigned mode = 0;  // st_mode: S_ISDIR and friends, and the permission bits
  unsigned uid = 0;
  std::uint64_t size = 0;
};

// fstatat(dir_fd, path, &st, flags) into status (flags: 0, AT_SYMLINK_NOFOLLOW, AT_EMPTY_PATH):
// true, or false with errno set as fstatat sets it (ENOENT, ENOTDIR, ELOOP, EBADF, ...).
bool status_at(int dir_fd, const char* path, int flags, file_status& status);

}  // namespace tarvin
