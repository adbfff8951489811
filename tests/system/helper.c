/* What the system-test guest needs beyond busybox, linked statically for the guest (and for the
 * 32-bit compat side of an arm64 guest), so that it runs before any userland is in place:
 *
 *   helper pagesize                 the page size this process was given (sysconf), as the
 *                                   launcher's C library would see it
 *   helper setcap FILE ep|p         gives FILE cap_net_bind_service, effective and permitted or
 *                                   permitted only: cpio carries no extended attributes
 *   helper as UID GID PROGRAM ARG...   runs PROGRAM with real and effective user and group UID and
 *                                   GID and no supplementary groups, the environment unchanged
 *   helper clock SECONDS            sets the system clock to SECONDS since the epoch
 *   helper stamp SECONDS FILE...    sets the access and modification times of each FILE
 *   helper swap A B                 swaps the names A and B (renameat2 with RENAME_EXCHANGE) until
 *                                   it is killed, after saying "swapping" once the first swap worked
 *
 * clock and stamp are here because a 32-bit busybox may keep its time in 32 bits, which cannot
 * name a moment past 2038; this file is built with 64-bit time everywhere.
 */
#define _GNU_SOURCE
#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

_Static_assert(sizeof(time_t) == 8, "build with -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64");

static int fail(const char* what, const char* name) {
  fprintf(stderr, "helper: %s %s: %s\n", what, name, strerror(errno));
  return 111;
}

static int set_capability(const char* path, const char* sets) {
  /* The kernel's on-disk form is little-endian whatever the machine's byte order: written in the
   * native one, s390x's kernel refuses the attribute as malformed. */
  struct vfs_cap_data data;
  memset(&data, 0, sizeof data);
  const int effective = strcmp(sets, "ep") == 0;
  if (!effective && strcmp(sets, "p") != 0) {
    fprintf(stderr, "helper: capability sets are ep or p, not %s\n", sets);
    return 2;
  }
  data.magic_etc = htole32(VFS_CAP_REVISION_2 | (effective ? VFS_CAP_FLAGS_EFFECTIVE : 0));
  data.data[0].permitted = htole32(1u << CAP_NET_BIND_SERVICE);
  if (setxattr(path, "security.capability", &data, XATTR_CAPS_SZ_2, 0) != 0) return fail("setcap", path);
  return 0;
}

static int run_as(const char* user, const char* group, char** command) {
  const uid_t uid = (uid_t)strtoul(user, NULL, 10);
  const gid_t gid = (gid_t)strtoul(group, NULL, 10);
  /* Groups first: once the user is dropped, nothing else may change. */
  if (setgroups(0, NULL) != 0) return fail("setgroups", group);
  if (setresgid(gid, gid, gid) != 0) return fail("setresgid", group);
  if (setresuid(uid, uid, uid) != 0) return fail("setresuid", user);
  execv(command[0], command);
  return fail("exec", command[0]);
}

static int set_clock(const char* seconds) {
  const struct timespec now = {.tv_sec = (time_t)strtoll(seconds, NULL, 10), .tv_nsec = 0};
  if (clock_settime(CLOCK_REALTIME, &now) != 0) return fail("clock", seconds);
  return 0;
}

static int stamp(const char* seconds, char** files) {
  const time_t when = (time_t)strtoll(seconds, NULL, 10);
  const struct timespec times[2] = {{.tv_sec = when, .tv_nsec = 0}, {.tv_sec = when, .tv_nsec = 0}};
  for (; *files != NULL; ++files) {
    if (utimensat(AT_FDCWD, *files, times, 0) != 0) return fail("stamp", *files);
  }
  return 0;
}

/* Through syscall(): the C libraries of the oldest cross toolchains lack the wrapper. */
static long exchange(const char* first, const char* second) {
  return syscall(SYS_renameat2, AT_FDCWD, first, AT_FDCWD, second, 2 /* RENAME_EXCHANGE */);
}

static int swap(const char* first, const char* second) {
  if (exchange(first, second) != 0) return fail("swap", first);
  puts("swapping");
  fflush(stdout);
  for (;;) exchange(first, second);
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "pagesize") == 0) {
    printf("%ld\n", sysconf(_SC_PAGESIZE));
    return 0;
  }
  if (argc == 4 && strcmp(argv[1], "setcap") == 0) return set_capability(argv[2], argv[3]);
  if (argc >= 5 && strcmp(argv[1], "as") == 0) return run_as(argv[2], argv[3], argv + 4);
  if (argc == 3 && strcmp(argv[1], "clock") == 0) return set_clock(argv[2]);
  if (argc >= 4 && strcmp(argv[1], "stamp") == 0) return stamp(argv[2], argv + 3);
  if (argc == 4 && strcmp(argv[1], "swap") == 0) return swap(argv[2], argv[3]);
  fprintf(stderr, "usage: helper pagesize | setcap FILE ep|p | as UID GID PROGRAM [ARG...] | clock SECONDS"
                  " | stamp SECONDS FILE... | swap A B\n");
  return 2;
}
