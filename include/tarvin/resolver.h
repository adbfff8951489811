/* tarvin/resolver.h: what a bound tarvin copy asks of the resolver library libmerrow.so.
 *
 * For someone building a runtime's resolver, or a stand-in for their own tests. Plain C99, usable
 * from C++; it declares nothing that the library has to define, so a resolver includes it and
 * defines the entry points it serves, and the compiler holds each definition to its prototype.
 *
 * Finding and loading. A copy looks for libmerrow.so beside its application first (a
 * self-contained application), then in host/fxr/<highest version>/ below a runtime root. It
 * loads the file with dlopen(path, RTLD_LAZY), looks the entry points up by name with dlsym,
 * calls exactly one of them, and dlcloses the library when that call has returned. The entry
 * points must therefore be exported with C linkage and default visibility: the prototypes below
 * carry that visibility, so a library built with -fvisibility=hidden still exports each entry
 * point it defines. The launcher runs one thread.
 *
 * What the launcher passes. Texts are NUL-terminated byte strings (file names, not necessarily
 * UTF-8). Where the launcher has no text it passes NULL, "not given"; it never passes an empty
 * one.
 *   argc, argv    the copy's command line, unchanged: argv[0] as the user typed it, argv[argc]
 *                 is NULL.
 *   host_path     the canonical path of the running copy. Always given.
 *   runtime_root  the root the search chose: for a self-contained application the application's
 *                 directory, ending in '/'; for a root from VELMAR_ROOT_<ARCH>, VELMAR_ROOT or
 *                 the copy's runtime directory its canonical path; for a registered or default
 *                 root the text as registered ("/usr/share/velmar"). May be NULL.
 *   app_path      the copy's directory joined with the bound name, canonical (for a single-file
 *                 application, whose file need not exist, as joined). May be NULL.
 *   bundle_header_offset
 *                 where the bundle inside the copy (host_path) begins; never 0.
 *
 * Which entry point is called:
 *   1. A copy that records a bundle offset (a single-file application):
 *      merrow_main_bundle_startupinfo. A library without it is too old for single-file
 *      applications: the launcher says a newer runtime is needed and exits with
 *      TARVIN_STATUS_NEWER_RUNTIME_NEEDED.
 *   2. Otherwise merrow_main_startupinfo, looked up first.
 *   3. Otherwise merrow_main, which is given no paths and finds the application from argv alone.
 *      The launcher refuses it when the bound name holds a '/' (the old entry point cannot find
 *      an application in a subdirectory): TARVIN_STATUS_RESOLVER_ENTRY_MISSING, as for a library
 *      that lacks it too.
 *
 * The error writer. merrow_set_error_writer is optional. For the two startupinfo entry points,
 * when the launcher has a writer of its own to hand over, it calls the setter with that writer
 * right before the entry point and with NULL right after it returns; a launcher run from a shell
 * has none and calls no setter at all. So a resolver writes its errors to standard error while no
 * writer is set, and stops using a writer once it is set to NULL. A writer takes one complete
 * message without a trailing newline. Everything the launcher wrote has been flushed before the
 * entry point is called. The setter's result is ignored.
 *
 * Status. What the entry point returns becomes the copy's exit status unchanged (a parent sees its
 * low eight bits). The TARVIN_STATUS_ codes are the launcher's own, for when it never reached the
 * resolver or could not call it; a resolver keeps to codes of its own, except that
 * merrow_main_startupinfo may return TARVIN_STATUS_NEWER_RUNTIME_NEEDED, to which the launcher
 * adds its own notice when the library has no setter and the launcher has a writer to print it to.
 */
#ifndef TARVIN_RESOLVER_H
#define TARVIN_RESOLVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The file name the launcher looks for. */
#define TARVIN_RESOLVER_FILE_NAME "libmerrow.so"

/* The launcher's own exit statuses, as int32_t (the low byte a parent sees in the comment). */
#define TARVIN_STATUS_RESOLVER_LOAD_FAILED ((int32_t)0x80008082u)   /* 130: found, dlopen refused it */
#define TARVIN_STATUS_RESOLVER_NOT_FOUND ((int32_t)0x80008083u)     /* 131: no libmerrow.so found */
#define TARVIN_STATUS_RESOLVER_ENTRY_MISSING ((int32_t)0x80008084u) /* 132: no entry point for it */
#define TARVIN_STATUS_OWN_PATH_UNRESOLVED ((int32_t)0x80008085u)    /* 133: no path of its own */
#define TARVIN_STATUS_EXE_NOT_BOUND ((int32_t)0x80008095u)          /* 149: the unbound template */
#define TARVIN_STATUS_NEWER_RUNTIME_NEEDED ((int32_t)0x80008096u)   /* 150: bundle, old resolver */
#define TARVIN_STATUS_APP_NOT_FOUND ((int32_t)0x8000809au)          /* 154: no application file */
#define TARVIN_STATUS_BUNDLE_TRUNCATED ((int32_t)0x800080a0u)       /* 160: the copy was cut */

#if defined(__GNUC__) || defined(__clang__)
#define TARVIN_RESOLVER_EXPORT __attribute__((visibility("default")))
#else
#define TARVIN_RESOLVER_EXPORT
#endif

/* Takes one complete message, without a trailing newline. */
typedef void merrow_error_writer_fn(const char* message);

typedef int32_t merrow_main_bundle_startupinfo_fn(int argc, const char** argv, const char* host_path,
                                                  const char* runtime_root, const char* app_path,
                                                  int64_t bundle_header_offset);
typedef int32_t merrow_main_startupinfo_fn(int argc, const char** argv, const char* host_path,
                                           const char* runtime_root, const char* app_path);
typedef int32_t merrow_main_fn(int argc, const char** argv);
typedef int32_t merrow_set_error_writer_fn(merrow_error_writer_fn* writer);

/* A single-file application: the bundle appended to host_path begins at bundle_header_offset. */
TARVIN_RESOLVER_EXPORT int32_t merrow_main_bundle_startupinfo(int argc, const char** argv,
                                                              const char* host_path, const char* runtime_root,
                                                              const char* app_path,
                                                              int64_t bundle_header_offset);
/* Any other application, with the paths the search found. */
TARVIN_RESOLVER_EXPORT int32_t merrow_main_startupinfo(int argc, const char** argv, const char* host_path,
                                                       const char* runtime_root, const char* app_path);
/* The fallback of old resolvers: the command line alone. */
TARVIN_RESOLVER_EXPORT int32_t merrow_main(int argc, const char** argv);
/* Optional: the launcher's writer, given right before a startupinfo entry point, NULL right after. */
TARVIN_RESOLVER_EXPORT int32_t merrow_set_error_writer(merrow_error_writer_fn* writer);

#ifdef __cplusplus
}
#endif

#endif
