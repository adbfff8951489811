#include "platform/env.h"

#include "platform/path.h"

namespace tarvin {
namespace {

// The kernel's copy from main, not the C library's getenv: that would be one more symbol bound
// at every start, for what the launcher reads a handful of times.
char** environment = nullptr;

// The value of "NAME=value" when entry begins with name and "=", else nullptr.
const char* value_of(const char* entry, const char* name) {
  while (*name != '\0' && *entry == *name) ++entry, ++name;
  return *name == '\0' && *entry == '=' ? entry + 1 : nullptr;
}

}  // namespace

void set_environment(char** envp) { environment = envp; }

bool read_env(const char* name, std::string& value) {
  value.clear();
  if (environment == nullptr) return false;
  // The first entry of a name wins, as with getenv.
  for (char** entry = environment; *entry != nullptr; ++entry) {
    if (const char* found = value_of(*entry, name)) {
      assign_text(value, found);
      break;
    }
  }
  return !value.empty();
}

}  // namespace tarvin
