/* dlerror for the musl build, bound at its first call rather than when the program is loaded: the
   launcher asks for the loader's error text only to print a line, which most launches never do,
   while every import bound at load costs each start a lookup through the C library's symbol
   table. Hidden, so that it binds inside the program and leaves the C library's own calls alone;
   it finds the C library's function by name once, through dlsym, which the launcher binds anyway,
   and keeps it. */

#include <dlfcn.h>
#include <stddef.h>

#define HIDDEN __attribute__((visibility("hidden")))

/* The loader's dlsym itself, not the 64-bit-time wrapper of musl's 32-bit headers (see
   resolver/loader.cpp): the name has no 64-bit-time form. */
extern void* loader_dlsym(void* handle, const char* name) __asm__("dlsym");

typedef char* error_text(void);

/* A successful dlsym leaves the error of the call before it for dlerror to report. Threads that
   race to fill the slot store the same value. */
HIDDEN char* dlerror(void) {
  static void* bound;
  void* found = __atomic_load_n(&bound, __ATOMIC_ACQUIRE);
  if (found == NULL) {
    found = loader_dlsym(RTLD_DEFAULT, "dlerror");
    __atomic_store_n(&bound, found, __ATOMIC_RELEASE);
  }
  /* POSIX makes dlsym's object pointer a function's address; ISO C alone does not. */
  error_text* const bound_function = __extension__(error_text*) found;
  return bound_function();
}
