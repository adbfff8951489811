#include "platform/descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file.h"

namespace tarvin {

void ensure_standard_descriptors() {
  // fstatat on the descriptor itself rather than fcntl, which binds to a glibc 2.28 symbol when
  // file offsets are 64-bit; fstatat is bound anyway for the directory listing.
  struct stat info;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fstatat(fd, "", &info, AT_EMPTY_PATH) == 0 || errno != EBADF) continue;
    // open takes the lowest free descriptor, which is this one: the lower ones are open by now.
    // Should /dev/null be missing, the descriptor stays closed and writes to it simply fail.
    open_lowest("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}

}  // namespace tarvin
