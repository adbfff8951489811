// What the launcher needs of the C++ runtime when that runtime is linked statically.
//
// The launcher throws nothing, and the only failures the C++ library can raise in it are a
// text beyond its maximum length and memory exhaustion, both of which end the program anyway.
// Supplying the handful of functions through which the library raises them, and the
// allocation functions, keeps the exception machinery, the unwinder and the demangler of the
// verbose terminate handler out of the executable: they were more than half of its size and a
// large share of its start-up work.

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/file.h"

namespace {

// What abort() does for a process that has not caught SIGABRT, through the system calls: the C
// library's abort would be one more symbol bound at every start for a path that no launch takes.
// The signal is unblocked first, and should it still not end the process (someone caught it),
// the process ends with the status a shell would show for it.
[[noreturn]] void abort_process() {
  const std::uint64_t abort_signal = std::uint64_t{1} << (SIGABRT - 1);
  syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &abort_signal, nullptr, sizeof abort_signal);
  syscall(SYS_kill, syscall(SYS_getpid), SIGABRT);
  syscall(SYS_exit_group, 128 + SIGABRT);
  __builtin_unreachable();
}

[[noreturn]] void fail(const char* what) {
  tarvin::write_all(2, what, std::strlen(what));
  tarvin::write_all(2, "\n", 1);
  abort_process();
}

}  // namespace

// gcc 12's static libstdc++ reads glibc's single-threaded flag (added in glibc 2.32), which the
// older glibc we link against lacks. Zero says "there may be other threads", which is always a
// correct answer: it only forgoes a shortcut around atomic operations. Hidden, so a newer glibc
// keeps its own flag and never sees this one.
extern "C" {
[[gnu::visibility("hidden")]] char __libc_single_threaded = 0;
}

// The library's internal raise points, as declared by its <bits/functexcept.h>.
namespace std {
void __throw_length_error(const char* what) { fail(what); }
void __throw_logic_error(const char* what) { fail(what); }
void __throw_out_of_range(const char* what) { fail(what); }
void __throw_out_of_range_fmt(const char* what, ...) { fail(what); }
void __throw_invalid_argument(const char* what) { fail(what); }
void __throw_bad_alloc() { fail("out of memory"); }
void __throw_bad_array_new_length() { fail("bad array length"); }
}  // namespace std

// Replacements of the global allocation functions: the library's own versions would throw
// std::bad_alloc, which pulls in all of the above.
void* operator new(std::size_t size) {
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) fail("out of memory");
  return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
