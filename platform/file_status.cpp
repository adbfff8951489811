#include "platform/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tarvin {
namespace {

// The kernel's statx record, the same on every architecture; the C libraries the templates are
// built against do not all declare it.
struct kernel_statx {
  std::uint32_t mask;
  std::uint32_t block_size;
  std::uint64_t attributes;
  std::uint32_t links;
  std::uint32_t uid;
  std::uint32_t gid;
  std::uint16_t mode;
  std::uint16_t spare0;
  std::uint64_t inode;
  std::uint64_t size;
  std::uint64_t rest[26];
};
static_assert(sizeof(kernel_statx) == 256);

constexpr unsigned statx_type = 0x1, statx_mode = 0x2, statx_uid = 0x8, statx_size = 0x200;

bool status_through_library(int dir_fd, const char* path, int flags, file_status& status) {
  struct stat info;
  if (fstatat(dir_fd, path, &info, flags) != 0) return false;
  status.mode = info.st_mode;
  status.uid = info.st_uid;
  status.size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

}  // namespace

// The kernel's statx through syscall(), which is bound anyway: the C library's fstatat turns the
// kernel's record into its own, and on 32-bit musl (whose time_t is 64 bits there) clears and
// converts one of 256 bytes on every call, which a launch makes a dozen times. A kernel older
// than Linux 4.11 has no statx, and some container filters refuse it: those get the C library's.
bool status_at(int dir_fd, const char* path, int flags, file_status& status) {
#ifdef SYS_statx
  constexpr unsigned wanted = statx_type | statx_mode | statx_uid | statx_size;
  kernel_statx record;
  if (syscall(SYS_statx, dir_fd, path, flags, wanted, &record) == 0) {
    status.mode = record.mode;
    status.uid = record.uid;
    status.size = record.size;
    return true;
  }
  if (errno != ENOSYS && errno != EPERM) return false;
#endif
  return status_through_library(dir_fd, path, flags, status);
}

}  // namespace tarvin
