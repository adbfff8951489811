#include "platform/secure.h"

#include <elf.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarvin {
namespace {

bool secure = false;

// The identity calls through syscall(), which is bound anyway: library imports would cost every
// start their lookups. 32-bit ARM keeps 16-bit IDs under the classic numbers and the full ones
// under the "32" names.
#ifdef SYS_getuid32
constexpr long getuid_call = SYS_getuid32, geteuid_call = SYS_geteuid32;
constexpr long getresuid_call = SYS_getresuid32, getresgid_call = SYS_getresgid32;
#else
constexpr long getuid_call = SYS_getuid, geteuid_call = SYS_geteuid;
constexpr long getresuid_call = SYS_getresuid, getresgid_call = SYS_getresgid;
#endif

// Real and effective IDs, each pair in one call (with the saved one).
bool identities_differ() {
  unsigned ids[3] = {};
  if (syscall(getresuid_call, &ids[0], &ids[1], &ids[2]) != 0 || ids[0] != ids[1]) return true;
  return syscall(getresgid_call, &ids[0], &ids[1], &ids[2]) != 0 || ids[0] != ids[1];
}

}  // namespace

bool auxv_is_secure(const unsigned long* auxv) {
  for (; auxv[0] != AT_NULL; auxv += 2)
    if (auxv[0] == AT_SECURE) return auxv[1] != 0;
  return false;
}

const unsigned long* auxv_behind(char** envp) {
  char** end = envp;
  while (*end != nullptr) ++end;
  while (*end == nullptr) ++end;
  return reinterpret_cast<const unsigned long*>(end);
}

// Not getauxval: it came with glibc 2.16, and the launcher runs on C libraries as old as 2.4.
// Nor /proc/self/auxv: the kernel keeps it from a non-dumpable process whose user is not root,
// which is just what a capability-carrying copy started by an ordinary user is. The kernel puts
// the vector on the new process's stack behind the environment.
void note_secure_execution(char** envp) { secure = auxv_is_secure(auxv_behind(envp)) || identities_differ(); }

bool secure_execution() { return secure; }

bool trusted_owner(unsigned uid) {
  if (uid == 0) return true;
  const auto effective = static_cast<unsigned>(syscall(geteuid_call));
  return uid == effective && effective != static_cast<unsigned>(syscall(getuid_call));
}

}  // namespace tarvin
