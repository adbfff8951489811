#include "platform/env.h"

#include <cstdlib>

namespace tarvin {

bool read_env(const char* name, std::string& value) {
  value.clear();
  const char* found = std::getenv(name);
  if (found != nullptr) value = found;
  return !value.empty();
}

}  // namespace tarvin
