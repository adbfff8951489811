#include "platform/descriptors.h"

#include <fcntl.h>

#include <cerrno>

namespace tarvin {

void ensure_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free descriptor, which is this one: the lower ones are open by now.
    // Should /dev/null be missing, the descriptor stays closed and writes to it simply fail.
    open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}

}  // namespace tarvin
