/* The stack protector's failure call of code compiled position-independent for 32-bit x86: gcc
   calls __stack_chk_fail_local there, a hidden name, so that the call needs no PLT and the register
   that holds the GOT need not be set up first. glibc supplies it from its static libc_nonshared.a;
   musl only from its static libc.a, which the launcher does not link, so it is here, handing on to
   the C library's own __stack_chk_fail. Linked only where the compiler calls it
   (cmake/code-flags.cmake). */

extern _Noreturn void __stack_chk_fail(void);

__attribute__((visibility("hidden"), noreturn)) void __stack_chk_fail_local(void) { __stack_chk_fail(); }
