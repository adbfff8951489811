# The musl flavour of scripts/make-old-sysroot.sh (--libc musl), sourced by it: the packages, and
# the finishing and checking of the tree. The tree is both what the musl template is compiled and
# linked against and the minimal musl userland that its tests run on under qemu -L: musl's
# loader, which is also its libc.so, and the loader's search-path file.
#
# bullseye's musl is 1.2.2, with 64-bit time on 32-bit machines as Alpine has shipped it since
# 3.13 (bookworm's is 1.2.3, trixie's 1.2.5, for the architectures whose oldest served release
# they are); what is linked against it runs on every later musl.

# musl: the loader and C library; musl-dev: headers, crt files. musl's headers need no kernel
# headers, and nothing of ours includes <linux/...>.
MUSL_PACKAGES=(musl musl-dev)
# Debian's multiarch name for musl is the glibc one with "musl" for "gnu" (arm-linux-musleabihf);
# the loader is the table row's interpreter.
readonly MUSL_LOADER=$INTERPRETER

# Flags for the glibc-targeting cross compiler, in step with cmake/toolchain-musl.cmake: gcc's own
# headers, its C++ headers and musl's; musl's crt files, libc.so and loader; and none of gcc's
# default libraries, which are glibc's (libgcc.a is named, for the compiler's helpers).
musl_flags() {
  local gcc_include d
  gcc_include=$("$TRIPLET-gcc" -print-file-name=include)
  musl_cflags=(-nostdinc -isystem "$gcc_include" -isystem "$root/usr/include/$MUSL_TRIPLET" -D_FILE_OFFSET_BITS=64)
  musl_cxxflags=(-nostdinc)
  while IFS= read -r d; do musl_cxxflags+=(-isystem "$(realpath -m "$d")"); done < <(
    "$TRIPLET-g++" -xc++ -E -v /dev/null 2>&1 | sed -n '/<\.\.\.> search starts/,/End of search/p' |
      grep '/c++/' | sed 's/^ *//')
  musl_cxxflags+=("${musl_cflags[@]:1}" -include "$root/tarvin-compat/cxx-prelude.h")
  musl_ldflags=(-B"$root/usr/lib/$MUSL_TRIPLET/" -B"$root/lib/$MUSL_TRIPLET/" -L"$root/lib/$MUSL_TRIPLET"
                -Wl,--dynamic-linker="$MUSL_LOADER" -nodefaultlibs)
  musl_libs=(-lc "$("$TRIPLET-gcc" -print-libgcc-file-name)")
}

# The C++ headers are the cross compiler's, configured for glibc, and three things in them are
# glibc's own:
#  - the configuration tests glibc's version with #if __GLIBC_PREREQ(...). musl is no glibc
#    version, so every such test is false, which also keeps the headers off functions that only
#    a newer glibc has;
#  - it declares that pthread_cond_clockwait and the other clocklock functions of glibc 2.30
#    exist; musl has none of them;
#  - the locale header names glibc's spelling of the locale type (musl's locale_t is the same
#    opaque pointer), and the ctype facet's character classes are made of glibc's <ctype.h> bit
#    constants (given here with glibc's values; the tables they index belong to the C++ library,
#    which is not linked).
write_cxx_prelude() {
  mkdir -p "$root/tarvin-compat"
  cat >"$root/tarvin-compat/cxx-prelude.h" <<'EOF'
/* Forced into every C++ compile against the musl sysroot (scripts/sysroot-musl.sh). */
#define __GLIBC_PREREQ(major, minor) 0
#include <bits/c++config.h>
#undef _GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK
#include <locale.h>
typedef locale_t __locale_t;
#define _ISbit(bit) ((bit) < 8 ? ((1 << (bit)) << 8) : ((1 << (bit)) >> 8))
#define _ISupper _ISbit(0)
#define _ISlower _ISbit(1)
#define _ISalpha _ISbit(2)
#define _ISdigit _ISbit(3)
#define _ISxdigit _ISbit(4)
#define _ISspace _ISbit(5)
#define _ISprint _ISbit(6)
#define _ISgraph _ISbit(7)
#define _ISblank _ISbit(8)
#define _IScntrl _ISbit(9)
#define _ISpunct _ISbit(10)
#define _ISalnum _ISbit(11)
EOF
}

musl_finish() {
  MUSL_TRIPLET=${MULTIARCH/-gnu/-musl}
  [[ -x $root$MUSL_LOADER && -f $root/usr/include/$MUSL_TRIPLET/stdio.h ]] ||
    die "the musl packages did not give $MUSL_LOADER and the headers"
  # Debian 13's start files carry debugging data in relocations that Debian 12's linker does not
  # know (those of ULEB128 fields, on riscv64), and it fails on them; the data is of no use here.
  # (It says so, and still succeeds: what it says is the test.)
  local start
  for start in "$root/usr/lib/$MUSL_TRIPLET"/{crt1,Scrt1,rcrt1,crti,crtn}.o; do
    [[ -f $start ]] || continue
    [[ -z $("$TRIPLET-ld" -r -o "$scratch/start.o" "$start" 2>&1) ]] && continue
    "$TRIPLET-objcopy" --strip-debug "$start" && [[ -z $("$TRIPLET-ld" -r -o "$scratch/start.o" "$start" 2>&1) ]] ||
      die "the linker cannot read ${start#"$root"}, even without its debugging data"
    say "note: ${start#"$root"} left without its debugging data, which the linker cannot read"
  done
  write_cxx_prelude
  musl_flags
  local v=$scratch/verify
  mkdir -p "$v"
  # glibc's headers define __GLIBC__; musl's define nothing of the kind, on purpose.
  cat >"$v/hello.c" <<'EOF'
#include <dlfcn.h>
#include <stdio.h>
#ifdef __GLIBC__
#error "compiled against glibc's headers"
#endif
int main(void) {
  void *self = dlopen(0, RTLD_NOW);
  printf("musl %s\n", self && !dlopen("/nonexistent.so", RTLD_NOW) && dlerror() ? "ok" : "broken");
  return 0;
}
EOF
  # What the launcher's sources include of the C++ library, compiled as they are.
  cat >"$v/headers.cpp" <<'EOF'
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += part;
  return out;
}
EOF
  "$TRIPLET-gcc" "${musl_cflags[@]}" -O2 -fPIE -pie "$v/hello.c" -o "$v/hello" "${musl_ldflags[@]}" "${musl_libs[@]}" \
    >"$v/hello.log" 2>&1 || { cat "$v/hello.log" >&2; die "C test program did not build against musl"; }
  "$TRIPLET-g++" "${musl_cxxflags[@]}" -std=c++20 -fno-exceptions -O2 -c "$v/headers.cpp" -o "$v/headers.o" \
    >"$v/headers.log" 2>&1 || { cat "$v/headers.log" >&2; die "the C++ headers do not compile against musl"; }
  local needed interp
  needed=$("$TRIPLET-readelf" -d "$v/hello" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ' | sed 's/ $//')
  interp=$("$TRIPLET-readelf" -l "$v/hello" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
  [[ $needed == libc.so && $interp == "$MUSL_LOADER" ]] ||
    die "C test program needs '$needed' through '$interp', not libc.so through $MUSL_LOADER"
  if command -v "$EMULATOR" >/dev/null; then
    [[ $("$EMULATOR" -L "$root" "$v/hello") == "musl ok" ]] || die "C test program did not run on the tree's musl"
    say "test program ran under $EMULATOR on the tree's musl loader"
  else
    say "note: $EMULATOR not found; the test program is built but not run"
  fi
}
