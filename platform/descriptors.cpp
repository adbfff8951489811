#include "platform/descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/file_status.h"

namespace tarvin {

namespace {

// Whether one poll, which waits for nothing, finds all three open: a closed one is reported
// POLLNVAL. One call where a status call per descriptor takes three; false also when the poll
// itself fails, and then each is looked at on its own.
bool all_open() {
  pollfd descriptors[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
#ifdef SYS_poll
  const long ready = syscall(SYS_poll, descriptors, 3, 0);
#else
  // 64-bit ARM has only ppoll, whose wait is the classic two-word time of the machine.
  struct {
    long seconds;
    long nanoseconds;
  } no_wait = {};
  const long ready = syscall(SYS_ppoll, descriptors, 3, &no_wait, nullptr, 0);
#endif
  if (ready < 0) return false;
  for (const pollfd& d : descriptors)
    if ((d.revents & POLLNVAL) != 0) return false;
  return true;
}

}  // namespace

void ensure_standard_descriptors() {
  if (all_open()) return;
  // The status of the descriptor itself rather than fcntl, which binds to a glibc 2.28 symbol when
  // file offsets are 64-bit; the status call is bound anyway for the directory listing.
  file_status info;
  for (int fd = 0; fd <= 2; ++fd) {
    if (status_at(fd, "", AT_EMPTY_PATH, info) || errno != EBADF) continue;
    // open takes the lowest free descriptor, which is this one: the lower ones are open by now.
    // Should /dev/null be missing, the descriptor stays closed and writes to it simply fail.
    open_lowest("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}

}  // namespace tarvin
