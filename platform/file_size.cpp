#include "platform/file_size.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace tarvin {

// fstatat, which the file-system probes bind already: no further symbol to bind at start.
bool file_size(const char* path, std::uint64_t& size) {
  struct stat info;
  if (fstatat(AT_FDCWD, path, &info, 0) != 0) return false;
  size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

}  // namespace tarvin
