#include "resolver/canonical.h"

#include <cerrno>
#include <cstring>

#include "platform/fs.h"
#include "trace/trace.h"

namespace tarvin {

bool canonical_path(std::string& path) {
  int error = 0;
  if (resolve_path(path, error)) return true;
  if (error != ENOENT) trace_error("realpath(%s) failed: %s", path.c_str(), std::strerror(error));
  return false;
}

}  // namespace tarvin
