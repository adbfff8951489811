#!/usr/bin/env bash
# Assembles a sysroot of Debian's C library for one architecture, from Debian 11 (bullseye, glibc
# 2.31) or, where the archive no longer serves bullseye for the architecture, from the oldest later
# release it serves (bookworm for ppc64el and s390x, trixie for riscv64, whose first release it
# is). The launcher template of that architecture is compiled and linked against it, so that it
# runs on systems of that age (Debian 11, Raspberry Pi OS bullseye, Ubuntu 20.04) and on
# everything newer; the symbol versions a template needs follow from what it calls, not from the
# release's age (scripts/sysroot-oldest.sh).
#
#   scripts/make-old-sysroot.sh [--arch ARCH] [--libc glibc|musl] [--release SUITE] [--force] [OUTDIR]
#
# ARCH is a Debian architecture of cmake/targets.cmake (armhf, the default, arm64, amd64, i386,
# ppc64el, s390x, riscv64); the default C library is glibc. --release asks for a later release
# first than bullseye (a test builds a template against bookworm's glibc that way). The default OUTDIR is
# build/sysroot-glibc-ARCH for glibc and build/sysroot-musl-ARCH for musl. The musl tree (musl
# 1.2.2 from bullseye, or the later release's, see scripts/sysroot-musl.sh) serves the musl
# template: compiled and linked against it, and run on it as the minimal musl userland of the
# tests. Only the architectures that cmake/targets.cmake has a musl target for have one.
#
# The packages come from the archive this machine's apt already uses, fetched and checked by
# scripts/lib/debian-packages.sh on a private apt state, signatures verified. The stamp's
# "suites" line names the release they came from.
#
# A finished tree carries a stamp; a second run sees it and returns at once. The tree is
# assembled and verified in a scratch directory beside OUTDIR and renamed into place only
# once complete, so an interrupted run never leaves something that looks finished.
#
# See cmake/toolchain-glibc.cmake for the compiler flags that use it; the verification at the
# end of this script uses the same ones. The triple, the loader and the emulator of each
# architecture come from the target table, cmake/targets.cmake.
set -euo pipefail

# Bump when the way the tree is assembled changes, so old trees get rebuilt.
readonly RECIPE=5
# The release asked for first; the fetcher takes the next one where the archive no longer serves it.
suite=bullseye
# libc6 + libc6-dev: glibc's headers, crt files, libc.so linker script and shared objects.
# linux-libc-dev: the kernel headers glibc's headers include (asm/, linux/).
# libgcc-s1: not needed to link (everything links libgcc statically), but glibc dlopens
#   libgcc_s.so.1 at run time to unwind in pthread_exit/pthread_cancel, and every real bullseye
#   system has it (libc6 depends on it), so programs run under qemu see what they'd see there.
# libc6-dev's other dependencies (libcrypt-dev, libnsl-dev, libc-dev-bin) are left out: nothing
# of ours links -lcrypt or -lnsl, and the binaries are for the target, not for us.
PACKAGES=(libc6 libc6-dev linux-libc-dev libgcc-s1)
readonly STAMP_NAME=.tarvin-sysroot

say() { printf 'make-old-sysroot: %s\n' "$*"; }
die() { printf 'make-old-sysroot: error: %s\n' "$*" >&2; exit 1; }

force=0
out=
arch=armhf
libc=glibc
while (($#)); do
  case $1 in
    --force) force=1 ;;
    --arch) (($# > 1)) || die "--arch needs an architecture"; arch=$2; shift ;;
    --arch=*) arch=${1#--arch=} ;;
    --libc)
      (($# > 1)) || die "--libc needs glibc or musl"
      libc=$2
      [[ $libc == glibc || $libc == musl ]] || die "--libc takes glibc or musl, not $libc"
      shift ;;
    --release) (($# > 1)) || die "--release needs a Debian release"; suite=$2; shift ;;
    -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    -*) die "unknown option $1" ;;
    *) [[ -z $out ]] || die "only one output directory"; out=$1 ;;
  esac
  shift
done
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The table row of arch and libc: "TRIPLE INTERPRETER EMULATOR".
row=$(awk -v a="$arch" -v l="$libc" '/^ *"linux-/ { gsub(/"/, ""); if ($6 == a && $7 == l) { print $2, $4, $5; exit } }' \
  "$top/cmake/targets.cmake")
[[ -n $row ]] || die "no target in cmake/targets.cmake has the Debian architecture '$arch' and the C library '$libc'"
read -r TRIPLET INTERPRETER EMULATOR <<<"$row"
readonly ARCH=$arch TRIPLET INTERPRETER EMULATOR
flavour=glibc
if [[ $libc == musl ]]; then
  . "$top/scripts/sysroot-musl.sh"
  PACKAGES=("${MUSL_PACKAGES[@]}")
  flavour=musl
fi
readonly PACKAGES SUITE=$suite
readonly STAMP_HEAD="recipe $RECIPE: $SUITE $ARCH ${PACKAGES[*]}"
out=$(realpath -m "${out:-$top/build/sysroot-$flavour-$ARCH}")

is_complete() { [[ -f $1/$STAMP_NAME ]] && [[ $(head -n1 "$1/$STAMP_NAME") == "$STAMP_HEAD" ]]; }

if ((!force)) && is_complete "$out"; then
  say "up to date: $out"
  exit 0
fi

for tool in apt-get apt-cache apt-config dpkg-deb flock realpath "$TRIPLET-gcc" "$TRIPLET-g++" \
            "$TRIPLET-readelf"; do
  command -v "$tool" >/dev/null || die "$tool not found (the $ARCH toolchain is gcc-$TRIPLET, g++-$TRIPLET)"
done
# Debian's name for the architecture's directories, which is the compiler's triple but for i386
# (i386-linux-gnu, built by i686-linux-gnu-gcc).
MULTIARCH=$("$TRIPLET-gcc" -print-multiarch)
[[ -n $MULTIARCH ]] || die "$TRIPLET-gcc -print-multiarch names no directory"
readonly MULTIARCH

# An existing OUTDIR is replaced only if it is one of our trees (of an older recipe, say).
if [[ -e $out && ! -f $out/$STAMP_NAME ]] && [[ -n $(ls -A "$out" 2>/dev/null || echo x) ]]; then
  die "$out exists and is not a sysroot made by this script; not touching it"
fi
mkdir -p "$(dirname "$out")"
# Two builds at once (a developer and a test run, say) would race for the same rename.
exec 9>"$out.lock"
flock 9
if ((!force)) && is_complete "$out"; then
  say "up to date: $out (made by a concurrent run)"
  exit 0
fi

started=$SECONDS
# Beside the output, so the final move is a rename within one file system.
scratch=$(mktemp -d "$out.tmp.XXXXXX")
cleanup() { rm -rf "$scratch" "${old:-}"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
# apt downloads as its unprivileged _apt user, which must be able to reach its target directories.
chmod 755 "$scratch"
root=$scratch/root
mkdir -p "$root"
. "$top/scripts/lib/debian-packages.sh"
deb_init "$scratch/apt" "$ARCH"
# bullseye's packages, or the first later release's; its -security suite has newer builds of the
# same ones, not needed to link, so a security archive that cannot serve them is only noted.
deb_fetch "$SUITE" "${PACKAGES[@]}"
readonly RELEASE=$deb_release

# --- The tree ----------------------------------------------------------------------------------

manifest=()
for pkg in "${PACKAGES[@]}"; do
  deb=$(deb_file "$pkg")
  dpkg-deb -x "$deb" "$root"
  manifest+=("$(deb_manifest_line "$pkg" "$deb")")
done

# The packages' symbolic links are absolute (usr/lib/.../libdl.so -> /lib/.../libdl.so.2): they
# would point into the build machine's own root. Make each relative, so it stays inside the tree
# wherever the tree is.
while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  ln -sfn "$(realpath -s -m --relative-to="$(dirname "$link")" "$root$target")" "$link"
done < <(find "$root" -type l -lname '/*' -print0)
# Debian 13 ships the C libraries' files below /usr alone and leaves /lib to the merged-/usr links
# of the installed system; the loader's path and the tree's own paths need them.
for dir in lib lib64; do
  if [[ ! -e $root/$dir && -d $root/usr/$dir ]]; then ln -s "usr/$dir" "$root/$dir"; fi
done
dangling=$(find "$root" -path "$root/usr/share/doc" -prune -o -xtype l -printf '%P ' | sed 's/ $//')
[[ -z $dangling ]] || say "note: links to files of packages not included: $dangling"

# --- Into place ----------------------------------------------------------------------------------
install_tree() {
  {
    printf '%s\n' "$STAMP_HEAD"
    printf 'suites %s\n' "$deb_suites"
    printf 'package %s\n' "${manifest[@]}"
  } >"$root/$STAMP_NAME"
  deb_put_in_place "$root" "$out"
  say "made $out in $((SECONDS - started)) s from $deb_suites:"
  printf '  %s\n' "${manifest[@]}"
}

if [[ $libc == musl ]]; then
  musl_finish
  install_tree
  exit 0
fi

# The tree's glibc, 2.31 for bullseye.
GLIBC_VERSION=$(dpkg-deb -f "$(deb_file libc6)" Version | sed 's/^[0-9]*://; s/-.*//')
[[ $GLIBC_VERSION =~ ^2\.[0-9]+$ ]] || die "cannot tell the glibc version of libc6 (${GLIBC_VERSION})"
readonly GLIBC_VERSION GLIBC_MINOR=${GLIBC_VERSION#2.}

# Under qemu -L the loader reads the tree's /etc/ld.so.cache, or the build machine's where the tree
# has none, which names the build machine's own 32-bit x86 libraries (/lib32) for an i386 tree.
# An empty one sends the loader to its built-in directories, which are the tree's.
mkdir -p "$root/etc"
: >"$root/etc/ld.so.cache"


# gcc 12's static libstdc++ and libgcc were compiled against glibc 2.36 and refer to three
# things an older glibc lacks (and that a program should not need a newer version for):
#  - __libc_single_threaded (glibc 2.32), read by the reference counting in std::string,
#    exceptions, locales and function-local statics to skip atomics. Zero means "there may be
#    threads", which is always correct: just never the fast path.
#  - arc4random (glibc 2.36), reached from std::random_device, whose object is pulled in by
#    std::runtime_error and friends even if random_device is never used.
#  - _dl_find_object (glibc 2.35), with which the DWARF unwinder of every target finds the
#    unwind tables of the code a frame belongs to; it no longer falls back to dl_iterate_phdr
#    itself, so a stand-in that fails would break every exception. 32-bit ARM unwinds through
#    its own index tables and never asks.
# This object supplies all three, hidden, so nothing outside the linked program sees them; on a newer
# glibc the program still uses these and glibc keeps its own.
mkdir -p "$root/tarvin-compat"
cat >"$root/tarvin-compat/glibc-compat.c" <<'EOF'
/* Linked into every program built against a glibc sysroot (scripts/make-old-sysroot.sh). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Weak: a program that defines the flag itself (the launcher does) keeps its own. */
__attribute__((weak, visibility("hidden"))) char __libc_single_threaded = 0;

static int read_all(int fd, unsigned char *p, size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    p += got;
    n -= (size_t)got;
  }
  return 0;
}

__attribute__((weak, visibility("hidden"))) uint32_t arc4random(void) {
  uint32_t v;
  long got;
  do {
    got = syscall(SYS_getrandom, &v, sizeof v, 0);
  } while (got < 0 && errno == EINTR);
  if (got == (long)sizeof v) return v;
  /* Kernels before 3.17 have no getrandom. */
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    int ok = read_all(fd, (unsigned char *)&v, sizeof v) == 0;
    close(fd);
    if (ok) return v;
  }
  abort(); /* arc4random cannot report failure. */
}

/* A glibc of 2.35 or later declares the structure itself; for an older one, glibc 2.35's layout,
   which has an eh_dbase field on i386 (and nios2) alone. The unwinder reads that field only for
   data-relative encodings, which gcc does not emit for Linux on i386: zero serves. */
#ifdef DLFO_STRUCT_HAS_EH_DBASE
#define TARVIN_DLFO_EH_DBASE DLFO_STRUCT_HAS_EH_DBASE
#define tarvin_dl_find_object dl_find_object
#else
#if defined __i386__ || defined __nios2__
#define TARVIN_DLFO_EH_DBASE 1
#else
#define TARVIN_DLFO_EH_DBASE 0
#endif
struct tarvin_dl_find_object {
  unsigned long long dlfo_flags;
  void *dlfo_map_start;
  void *dlfo_map_end;
  struct link_map *dlfo_link_map;
  void *dlfo_eh_frame;
#if TARVIN_DLFO_EH_DBASE
  void *dlfo_eh_dbase;
#endif
  unsigned long long dlfo_reserved[7];
};
#endif

struct find_request {
  uintptr_t pc;
  struct tarvin_dl_find_object *result;
};

static int find_in_object(struct dl_phdr_info *info, size_t size, void *data) {
  (void)size;
  struct find_request *request = data;
  const ElfW(Phdr) *frame = NULL;
  uintptr_t start = 0, end = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
    const uintptr_t begin = info->dlpi_addr + ph->p_vaddr;
    if (ph->p_type == PT_GNU_EH_FRAME) frame = ph;
    if (ph->p_type == PT_LOAD && request->pc >= begin && request->pc - begin < ph->p_memsz) {
      start = begin;
      end = begin + ph->p_memsz;
    }
  }
  if (end == 0) return 0;
  struct tarvin_dl_find_object *r = request->result;
  r->dlfo_flags = 0;
  r->dlfo_map_start = (void *)start;
  r->dlfo_map_end = (void *)end;
  r->dlfo_link_map = NULL;
  r->dlfo_eh_frame = frame ? (void *)(info->dlpi_addr + frame->p_vaddr) : NULL;
#if TARVIN_DLFO_EH_DBASE
  r->dlfo_eh_dbase = NULL;
#endif
  return 1;
}

__attribute__((weak, visibility("hidden"))) int _dl_find_object(void *pc, struct tarvin_dl_find_object *result) {
  struct find_request request = {(uintptr_t)pc, result};
  return dl_iterate_phdr(find_in_object, &request) ? 0 : -1;
}
EOF

# glibc 2.33 made the stat functions real symbols of version 2.33, where its headers had called
# the versioned __xstat family of the first glibc before. A program that calls them would need
# 2.33, so the tree's headers get them here, hidden, as the kernel calls they are. On a 64-bit
# kernel interface glibc's struct stat is the kernel's own (glibc hands the kernel the caller's
# buffer itself); on a 32-bit one its struct stat64, which -D_FILE_OFFSET_BITS=64 makes struct stat.
if ((GLIBC_MINOR >= 33)); then
  cat >>"$root/tarvin-compat/glibc-compat.c" <<'EOF'

#ifdef SYS_newfstatat
#define TARVIN_FSTATAT SYS_newfstatat
#define TARVIN_FSTAT SYS_fstat
#else
#define TARVIN_FSTATAT SYS_fstatat64
#define TARVIN_FSTAT SYS_fstat64
#endif

#define TARVIN_STAT_FUNCTIONS(suffix)                                                              \
  __attribute__((weak, visibility("hidden"))) int fstatat##suffix(int fd, const char *path, void *buf, \
                                                                  int flag) {                      \
    return (int)syscall(TARVIN_FSTATAT, fd, path, buf, flag);                                      \
  }                                                                                                \
  __attribute__((weak, visibility("hidden"))) int stat##suffix(const char *path, void *buf) {      \
    return (int)syscall(TARVIN_FSTATAT, AT_FDCWD, path, buf, 0);                                   \
  }                                                                                                \
  __attribute__((weak, visibility("hidden"))) int lstat##suffix(const char *path, void *buf) {     \
    return (int)syscall(TARVIN_FSTATAT, AT_FDCWD, path, buf, AT_SYMLINK_NOFOLLOW);                 \
  }                                                                                                \
  __attribute__((weak, visibility("hidden"))) int fstat##suffix(int fd, void *buf) {               \
    return (int)syscall(TARVIN_FSTAT, fd, buf);                                                    \
  }
TARVIN_STAT_FUNCTIONS()
TARVIN_STAT_FUNCTIONS(64)
EOF
fi

# glibc 2.38 gave strtol and its family the binary numbers of C23, under other names
# (__isoc23_strtol, GLIBC_2.38) that the headers choose for every program built with _GNU_SOURCE,
# as g++ builds them all. Here those names call the functions every older glibc has, which read
# numbers as every template built against an older tree does.
if ((GLIBC_MINOR >= 38)); then
  cat >>"$root/tarvin-compat/glibc-compat.c" <<'EOF'

#define TARVIN_C99_NUMBER(type, name)                                                              \
  extern type tarvin_c99_##name(const char *, char **, int) __asm__(#name);                        \
  __attribute__((weak, visibility("hidden"))) type __isoc23_##name(const char *text, char **end,   \
                                                                   int base) {                    \
    return tarvin_c99_##name(text, end, base);                                                     \
  }
TARVIN_C99_NUMBER(long, strtol)
TARVIN_C99_NUMBER(unsigned long, strtoul)
TARVIN_C99_NUMBER(long long, strtoll)
TARVIN_C99_NUMBER(unsigned long long, strtoull)
EOF
fi

# --- Flags: keep in step with cmake/toolchain-glibc.cmake --------------------------------------
# gcc looks in its own directories BEFORE the sysroot (a cross gcc in its tool directory
# /usr/$TRIPLET/{include,lib}, the host's gcc in /usr/include and /usr/lib/$MULTIARCH), and those
# hold the host's glibc (2.36 on Debian 12): with --sysroot alone the headers, the crt files and
# libc.so all come from the newer glibc. So:
#  - includes: -nostdinc, then gcc's C++ and compiler headers, then the tree's, in gcc's order;
#  - link: -B puts the tree's lib directories first for crt1.o/crti.o/crtn.o and for -l lookups.
#    gcc still takes libgcc, libstdc++ and crtbegin/crtend from its own directory, which is what
#    we want: those come from the cross compiler, statically.
gcc_include=$("$TRIPLET-gcc" -print-file-name=include)
mapfile -t cxx_includes < <("$TRIPLET-g++" -xc++ -E -v /dev/null 2>&1 |
  sed -n '/<\.\.\.> search starts/,/End of search/p' | grep '/c++/' | sed 's/^ *//' |
  while IFS= read -r d; do realpath -m "$d"; done)
((${#cxx_includes[@]})) || die "cannot find $TRIPLET-g++'s C++ headers"
sys_includes=(-isystem "$gcc_include" -isystem "$root/usr/include/$MULTIARCH" -isystem "$root/usr/include")
cflags=(--sysroot="$root" -nostdinc "${sys_includes[@]}" -D_FILE_OFFSET_BITS=64)
# What the test programs check their headers against.
tree_glibc=(-DTREE_GLIBC_MINOR="$GLIBC_MINOR")
cxxflags=(--sysroot="$root" -nostdinc)
for d in "${cxx_includes[@]}"; do cxxflags+=(-isystem "$d"); done
cxxflags+=("${sys_includes[@]}" -D_FILE_OFFSET_BITS=64)

ldflags=(-B"$root/usr/lib/$MULTIARCH/" -B"$root/lib/$MULTIARCH/" -static-libstdc++ -static-libgcc)
compat=$root/tarvin-compat/glibc-compat.o

"$TRIPLET-gcc" "${cflags[@]}" -O2 -fPIC -ffunction-sections -fdata-sections -Wall -Wextra -Werror \
  -c "$root/tarvin-compat/glibc-compat.c" -o "$compat"

# libc.so is a linker script naming /lib/.../libc.so.6 and friends by absolute path. GNU ld
# puts the sysroot in front of such paths when the script itself lies inside the sysroot; the
# script is pointed at the stand-ins of scripts/sysroot-oldest.sh, and the verification below
# shows that ld takes the tree's libc.so.6 through it. The stand-ins leave out what the compat
# object defines: ld keeps every definition of a program that a library it links against also
# defines, so the object's pieces would stay in every program, called or not.
. "$top/scripts/sysroot-oldest.sh"
oldest_stubs <("$TRIPLET-nm" --defined-only --extern-only "$compat" | awk '{ print $3 }')

# --- Verification --------------------------------------------------------------------------------
v=$scratch/verify
mkdir -p "$v"
tooldir=$(realpath -m "$(dirname "$("$TRIPLET-gcc" -print-libgcc-file-name)")/../../../../$TRIPLET")

cat >"$v/hello.c" <<'EOF'
#include <gnu/libc-version.h>
#include <stdio.h>
#if __GLIBC__ != 2 || __GLIBC_MINOR__ != TREE_GLIBC_MINOR
#error "not compiled against the tree's glibc headers"
#endif
int main(void) { printf("glibc %s\n", gnu_get_libc_version()); return 0; }
EOF

# The C library surface the launcher uses, and enough of libstdc++ (exceptions, shared_ptr,
# function-local statics, std::string) to pull in the objects that need the compat symbols.
cat >"$v/probe.cpp" <<'EOF'
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

static_assert(__GLIBC__ == 2 && __GLIBC_MINOR__ == TREE_GLIBC_MINOR, "not compiled against the tree's glibc headers");

static pthread_mutex_t out_lock = PTHREAD_MUTEX_INITIALIZER;

static void say(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  pthread_mutex_lock(&out_lock);
  fprintf(stdout, "%s\n", buf);
  pthread_mutex_unlock(&out_lock);
}

static int fail(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  return 1;
}

static const std::string& name() {
  static const std::string n(getenv("PROBE_NAME") ? getenv("PROBE_NAME") : "unnamed");
  return n;
}

int main(int, char** argv) {
  void* libm = dlopen("libm.so.6", RTLD_NOW);
  if (!libm) return fail("dlopen: %s\n", dlerror());
  auto cosine = reinterpret_cast<double (*)(double)>(dlsym(libm, "cos"));
  if (!cosine || cosine(0.0) != 1.0) return fail("dlsym: %s\n", dlerror());
  if (dlsym(libm, "no_such_symbol") || !dlerror()) return fail("dlerror did not report\n");
  dlclose(libm);

  char self[PATH_MAX];
  if (!realpath(argv[0], self)) return fail("realpath: %s\n", strerror(errno));
  struct stat st, at;
  if (stat(self, &st) != 0 || fstatat(AT_FDCWD, self, &at, 0) != 0 || st.st_ino != at.st_ino)
    return fail("stat: %s\n", strerror(errno));
  if (access(self, R_OK) != 0) return fail("access: %s\n", strerror(errno));

  int entries = 0;
  DIR* d = opendir("/");
  if (!d) return fail("opendir: %s\n", strerror(errno));
  while (readdir(d)) ++entries;
  closedir(d);

  FILE* f = fopen(self, "rb");
  if (!f) return fail("fopen: %s\n", strerror(errno));
  char line[64];
  bool read_line = fgets(line, sizeof line, f) != nullptr;
  fclose(f);

  time_t now = time(nullptr);
  char year[16];
  if (strftime(year, sizeof year, "%Y", gmtime(&now)) != 4) return fail("strftime\n");

  auto names = std::make_shared<std::vector<std::string>>();
  names->push_back(name());
  long n = strtol("42", nullptr, 10);
  try {
    if (n == 42) throw std::runtime_error("thrown");
  } catch (const std::exception& e) {
    if (!read_line || entries < 2 || names.use_count() != 1) return fail("checks\n");
    say("ok %s %s glibc %s", e.what(), names->front().c_str(), gnu_get_libc_version());
    return 0;
  }
  return fail("no exception\n");
}
EOF

cat >"$v/random.cpp" <<'EOF'
#include <cstdio>
#include <random>
int main() {
  std::random_device rd;
  unsigned a = rd(), b = rd(), c = rd();
  std::printf("random %s\n", (a != b || b != c) ? "ok" : "stuck");
  return 0;
}
EOF

# Every file ld read (--trace) and every header the compiler read (-MD) must come from the tree
# or from the compiler's own directories, never from the host's glibc: the cross glibc in the
# tool dir, or for the host's own architecture the system's headers and libraries.
# ld --trace prints one input per line, archive members as "/path/lib.a(member.o)".
trace_paths() { sed -n 's/([^()]*)$//; \|^/|p' "$1" | while IFS= read -r p; do realpath -s -m "$p"; done; }

check_inputs() { # NAME TRACE DEPFILE
  local bad
  bad=$( { trace_paths "$2"; tr -s ' \\' '\n' <"$3" | grep '^/' | while IFS= read -r p; do realpath -s -m "$p"; done; } |
    grep -E "^($tooldir/(lib|include)|/usr/include|/usr/lib/$MULTIARCH|/lib/$MULTIARCH)/" |
    grep -vF -f <(printf '%s/\n' "${cxx_includes[@]}") | sort -u || true)
  [[ -z $bad ]] || die "$1 used the host's glibc: $(tr '\n' ' ' <<<"$bad")"
}

run() { # PROGRAM -> its output; runs it on the tree's own loader and libc
  PROBE_NAME=probe "$EMULATOR" -L "$root" "$1"
}
have_qemu=1
if ! command -v "$EMULATOR" >/dev/null; then
  have_qemu=0
  say "note: $EMULATOR not found; the test programs are built but not run"
fi

"$TRIPLET-gcc" "${cflags[@]}" "${tree_glibc[@]}" -MD -MF "$v/hello.d" "$v/hello.c" -o "$v/hello" "${ldflags[@]}" \
  -Wl,--trace >"$v/hello.trace" 2>&1 || { cat "$v/hello.trace" >&2; die "C test program did not build"; }
check_inputs "C test program" "$v/hello.trace" "$v/hello.d"
linked_libc=$root/tarvin-compat/oldest/libc.so.6
[[ -f $linked_libc ]] || linked_libc=$root/lib/$MULTIARCH/libc.so.6
trace_paths "$v/hello.trace" | grep -xF "$linked_libc" >/dev/null ||
  die "ld did not take ${linked_libc#"$root"} from the tree through libc.so's linker script"

# Without the compat object gcc 12's libstdc++.a should not link: that is why the object exists.
if "$TRIPLET-g++" "${cxxflags[@]}" "${tree_glibc[@]}" "$v/probe.cpp" -o "$v/probe-bare" "${ldflags[@]}" -ldl >"$v/bare.log" 2>&1; then
  say "the C++ test program links without the compat object too: glibc $GLIBC_VERSION has what it supplies"
else
  missing=$(grep -oE "undefined reference to \`[^']+'" "$v/bare.log" | sed "s/.*\`//; s/'//" | sort -u | tr '\n' ' ' | sed 's/ $//')
  say "without the compat object libstdc++.a lacks: $missing"
fi

# Built the way the launcher is (sections, --gc-sections), so its symbol versions are the
# launcher's: the libstdc++ objects dragged in but never called are dropped with what they need
# (getentropy, glibc 2.25, from std::random_device).
"$TRIPLET-g++" "${cxxflags[@]}" "${tree_glibc[@]}" -O2 -ffunction-sections -fdata-sections -MD -MF "$v/probe.d" "$v/probe.cpp" \
  -o "$v/probe" "${ldflags[@]}" "$compat" -ldl -Wl,--gc-sections -Wl,--trace >"$v/probe.trace" 2>&1 ||
  { cat "$v/probe.trace" >&2; die "C++ test program did not build"; }
check_inputs "C++ test program" "$v/probe.trace" "$v/probe.d"
"$TRIPLET-g++" "${cxxflags[@]}" -O2 "$v/random.cpp" -o "$v/random" "${ldflags[@]}" "$compat" ||
  die "std::random_device test program did not build"

# A version that only weak references need is marked so, and a glibc without it loads the program
# all the same: gcc's C++ runtime looks for the thread functions that way (pthread_once, of 2.34
# since libpthread moved into libc), and takes a program without them for single-threaded.
glibc_versions() { # PROGRAM -> the symbol versions it needs, oldest first
  "$TRIPLET-readelf" -V "$1" | sed -n '/\.gnu\.version_r/,${/Flags: WEAK/d;s/.*Name: \([A-Z_]*[0-9][0-9.]*\).*/\1/p}' | sort -u -V | tr '\n' ' ' | sed 's/ $//'
}
newest_glibc() { tr ' ' '\n' <<<"$1" | sed -n 's/^GLIBC_//p' | sort -V | tail -n1; }
not_newer() { [[ $(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n1) == "$2" ]]; }

needed=$("$TRIPLET-readelf" -d "$v/probe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ' | sed 's/ $//')
extra=$(tr ' ' '\n' <<<"$needed" | grep -vxF -e libc.so.6 -e libdl.so.2 -e "${INTERPRETER##*/}" -e '' || true)
[[ -z $extra ]] || die "C++ test program needs more than libc, libdl and the loader: $needed"
versions=$(glibc_versions "$v/probe")
newest=$(newest_glibc "$versions")
[[ -n $newest ]] || die "C++ test program needs no GLIBC_ version at all? ($versions)"
# The architecture's first glibc (2.0 on i386, 2.27 on riscv64), from the versions libc defines.
first=$(cut -d' ' -f2 "$scratch/oldest/libc.all" | sed -n 's/^GLIBC_\([0-9.]*\)$/\1/p' | sort -V | sed -n 1p)
floor=$(printf '%s\n' 2.17 "$first" | sort -V | tail -n1)
not_newer "$newest" "$floor" || die "C++ test program needs GLIBC_$newest, newer than $floor ($versions): $("$TRIPLET-readelf" -W --dyn-syms "$v/probe" | grep -o "[^ ]*@GLIBC_$newest" | tr "\n" " ")"
[[ $versions != *GLIBCXX* && $versions != *CXXABI* && $versions != *GCC_* ]] ||
  die "C++ test program depends on a shared C++ runtime or libgcc_s ($versions)"
say "C++ test program: NEEDED $needed; versions $versions"
for prog in hello random; do
  pv=$(glibc_versions "$v/$prog")
  not_newer "$(newest_glibc "$pv")" "$GLIBC_VERSION" || die "$prog needs a glibc newer than $GLIBC_VERSION ($pv)"
done

if ((have_qemu)); then
  [[ $(run "$v/hello") == "glibc $GLIBC_VERSION" ]] || die "C test program did not run on the tree's glibc $GLIBC_VERSION"
  [[ $(run "$v/probe") == "ok thrown probe glibc $GLIBC_VERSION" ]] ||
    die "C++ test program did not run on the tree's glibc $GLIBC_VERSION"
  [[ $(run "$v/random") == "random ok" ]] || die "std::random_device does not work on the tree's glibc"
  say "test programs ran under $EMULATOR on the tree's loader and glibc $GLIBC_VERSION"
fi

install_tree
