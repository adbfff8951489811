#include "platform/secure.h"

#include <elf.h>

#include "trace/trace.h"

namespace tarvin {
namespace {

bool secure = false;

}  // namespace

bool auxv_is_secure(const unsigned long* auxv) {
  for (; auxv[0] != AT_NULL; auxv += 2)
    if (auxv[0] == AT_SECURE) return auxv[1] != 0;
  return false;
}

// Not getauxval: it came with glibc 2.16, and the launcher runs on C libraries as old as 2.4.
// Nor /proc/self/auxv: the kernel keeps it from a non-dumpable process whose user is not root,
// which is just what a capability-carrying copy started by an ordinary user is. The kernel puts
// the vector on the new process's stack right behind the environment's terminating null.
void note_secure_execution(char** envp) {
  char** end = envp;
  while (*end != nullptr) ++end;
  secure = auxv_is_secure(reinterpret_cast<const unsigned long*>(end + 1));
}

bool secure_execution() { return secure; }

void trace_ignored_variable(const char* name) {
  trace_verbose("Ignoring environment variable %s: the process runs in secure-execution mode.", name);
}

}  // namespace tarvin
