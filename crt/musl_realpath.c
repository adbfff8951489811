/* realpath as glibc answers it, for the musl build, so that the launcher resolves and refuses
   the same paths on every C library. musl's own refuses any name of PATH_MAX bytes or more before
   looking at it (a root spelled "/opt/velmar/././..." at the length exec allows), while glibc
   resolves it one component at a time and reports what the file system says; a missing path
   then fails with ENOENT, which the launcher passes over in silence, instead of ENAMETOOLONG,
   which it reports.

   The result of realpath(name, NULL) has no length limit of its own: every prefix is handed to
   lstat, and the kernel reports a prefix beyond PATH_MAX or a component beyond NAME_MAX. Links
   are followed up to 40 times, as glibc does, and then fail with ELOOP. A non-directory followed
   by anything, a slash included, fails with ENOTDIR. */

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define HIDDEN __attribute__((visibility("hidden")))

enum { link_limit = 40 };

/* A growable text: the resolved prefix, or the part still to be resolved. */
struct text {
  char* data;
  size_t length;
  size_t size;
};

static int reserve(struct text* t, size_t length) {
  if (length < t->size) return 1;
  size_t size = t->size ? t->size : 256;
  while (size <= length) size *= 2;
  char* grown = realloc(t->data, size);
  if (grown == NULL) return 0;
  t->data = grown;
  t->size = size;
  return 1;
}

static int append(struct text* t, const char* piece, size_t length) {
  if (!reserve(t, t->length + length)) return 0;
  memcpy(t->data + t->length, piece, length);
  t->length += length;
  t->data[t->length] = '\0';
  return 1;
}

/* Drops the last component of an absolute path, never the root: "/a/b" => "/a", "/a" => "/". */
static void drop_last(struct text* t) {
  while (t->length > 1 && t->data[t->length - 1] != '/') --t->length;
  if (t->length > 1) --t->length;
  t->data[t->length] = '\0';
}

/* Makes rest the link's target followed by what was left after the link: "/x" + "/tail". A
   link's own size may say 0 (those of /proc do), so the buffer grows until the target fits. */
static int expand_link(const char* link, size_t size_hint, struct text* rest, const char* after) {
  struct text target = {0};
  for (size_t want = size_hint;; want = target.size) {
    if (!reserve(&target, want)) break;
    /* The system call, which readlink only wraps: one symbol fewer to bind at every start. */
    long got = syscall(SYS_readlinkat, AT_FDCWD, link, target.data, target.size);
    if (got < 0) break;
    if ((size_t)got < target.size) {
      target.length = (size_t)got;
      target.data[got] = '\0';
      if (!append(&target, after, strlen(after))) break;
      free(rest->data);
      *rest = target;
      return 1;
    }
  }
  int error = errno;
  free(target.data);
  errno = error;
  return 0;
}

/* What getcwd(NULL, 0) answers on musl, through the system call: the kernel marks a directory
   outside the process's root by a name that does not begin with "/", which is no path at all. */
static int start(const char* name, struct text* resolved) {
  if (name[0] == '/') return append(resolved, "/", 1);
  char cwd[PATH_MAX];
  long got = syscall(SYS_getcwd, cwd, sizeof cwd);
  if (got < 0) return 0;
  if (got == 0 || cwd[0] != '/') {
    errno = ENOENT;
    return 0;
  }
  return append(resolved, cwd, strlen(cwd));
}

static int resolve(const char* name, struct text* resolved) {
  struct text rest = {0};
  if (!start(name, resolved) || !append(&rest, name, strlen(name))) goto fail;
  int links = 0;
  size_t at = 0;
  while (at < rest.length) {
    while (rest.data[at] == '/') ++at;
    size_t end = at;
    while (end < rest.length && rest.data[end] != '/') ++end;
    size_t length = end - at;
    if (length == 0) break;
    const char* component = rest.data + at;
    at = end;
    if (length == 1 && component[0] == '.') continue;
    if (length == 2 && component[0] == '.' && component[1] == '.') {
      drop_last(resolved);
      continue;
    }
    size_t parent = resolved->length;
    if (resolved->data[parent - 1] != '/' && !append(resolved, "/", 1)) goto fail;
    if (!append(resolved, component, length)) goto fail;
    struct stat info;
    if (fstatat(AT_FDCWD, resolved->data, &info, AT_SYMLINK_NOFOLLOW) != 0) goto fail;
    if (S_ISLNK(info.st_mode)) {
      if (++links > link_limit) {
        errno = ELOOP;
        goto fail;
      }
      if (!expand_link(resolved->data, (size_t)info.st_size + 1, &rest, rest.data + end)) goto fail;
      at = 0;
      if (rest.data[0] == '/')
        resolved->length = 1;
      else
        resolved->length = parent;
      resolved->data[resolved->length] = '\0';
      continue;
    }
    if (!S_ISDIR(info.st_mode) && end < rest.length) {
      errno = ENOTDIR;
      goto fail;
    }
  }
  free(rest.data);
  return 1;
fail:;
  int error = errno;
  free(rest.data);
  errno = error;
  return 0;
}

HIDDEN char* realpath(const char* restrict name, char* restrict out) {
  if (name == NULL) {
    errno = EINVAL;
    return NULL;
  }
  if (name[0] == '\0') {
    errno = ENOENT;
    return NULL;
  }
  struct text resolved = {0};
  if (!resolve(name, &resolved)) {
    int error = errno;
    free(resolved.data);
    errno = error;
    return NULL;
  }
  if (out == NULL) return resolved.data;
  if (resolved.length >= PATH_MAX) {
    free(resolved.data);
    errno = ENAMETOOLONG;
    return NULL;
  }
  memcpy(out, resolved.data, resolved.length + 1);
  free(resolved.data);
  return out;
}
