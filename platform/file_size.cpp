#include "platform/file_size.h"

#include <fcntl.h>

#include "platform/file_status.h"

namespace tarvin {

// The file-system probes' status call: no further symbol to bind at start.
bool file_size(const char* path, std::uint64_t& size) {
  file_status info;
  if (!status_at(AT_FDCWD, path, 0, info)) return false;
  size = info.size;
  return true;
}

}  // namespace tarvin
