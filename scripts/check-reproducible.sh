#!/usr/bin/env bash
# Checks that the build is reproducible: two clones of HEAD at paths of different lengths, built one
# after the other under different umasks, time zones and locales, with SOURCE_DATE_EPOCH unset (the
# build takes the commit's time), must give the same bytes.
#
#   scripts/check-reproducible.sh [--package] [PRESET...]
#
# By default it builds the x64 template tree (or each PRESET's) in both clones and compares
# bin/tarvin and stripped/tarvin. --package also builds every template tree and the release tree,
# makes the Debian package in each clone (cpack -G DEB) and compares every template, tarvin-bind
# and the package. It prints each file it compared and whether the two builds agree, and exits 1
# when one differs, keeping both clones for a closer look; otherwise it removes them.
#
# The clones borrow this checkout's finished sysroots (build/sysroot-*) through symbolic links, so
# the check costs two builds and no downloads; a clone assembles any sysroot this checkout lacks.
set -euo pipefail

say() { printf 'check-reproducible: %s\n' "$*"; }
die() { printf 'check-reproducible: error: %s\n' "$*" >&2; exit 2; }

package=0
presets=()
while (($#)); do
  case $1 in
    --package) package=1 ;;
    -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    -*) die "unknown option $1" ;;
    *) presets+=("$1") ;;
  esac
  shift
done
templates=(armhf arm64 x64 musl-armhf musl-arm64 musl-x64)
if ((package)); then
  presets=("${templates[@]}")
elif ((${#presets[@]} == 0)); then
  presets=(x64)
fi

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
commit=$(git -C "$top" rev-parse --verify --quiet HEAD) || die "$top is not a git checkout with a commit"
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvin-reproducible.XXXXXX")
keep=0
cleanup() { if ((keep)); then say "both builds kept in $work"; else rm -rf "$work"; fi; }
trap cleanup EXIT

# clone DIR: a checkout of the commit at DIR, with links to this checkout's finished sysroots.
clone() {
  git clone --quiet --no-checkout "$top" "$1"
  git -C "$1" checkout --quiet --detach "$commit"
  mkdir -p "$1/build"
  local sysroot
  for sysroot in "$top"/build/sysroot-*; do
    if [[ -d $sysroot && -f $sysroot/.tarvin-sysroot && $sysroot != *.tmp.* ]]; then
      ln -s "$sysroot" "$1/build/${sysroot##*/}"
    fi
  done
}

# build DIR UMASK TZ LOCALE: configures and builds the presets in DIR's own build/<preset> trees.
build() {
  local dir=$1 log=$1.log preset trees=${presets[*]}
  if ((package)); then trees+=" release"; fi
  say "building $trees in $dir at $(date -u +%T) (umask $2, TZ=$3, LC_ALL=$4)"
  if ! (
    cd "$dir"
    umask "$2"
    export TZ=$3 LC_ALL=$4
    unset SOURCE_DATE_EPOCH
    for preset in "${presets[@]}"; do
      cmake --preset "$preset"
      cmake --build --preset "$preset" -j "$jobs" --target stripped_template
    done
    if ((package)); then
      cmake --preset release
      cmake --build --preset release -j "$jobs" --target tarvin-bind compressed_docs
      (cd build/release && cpack -G DEB)
    fi
  ) >"$log" 2>&1; then
    keep=1
    tail -n 30 "$log" >&2
    die "the build in $dir failed (log: $log)"
  fi
}

first=$work/a/src
second=$work/second-clone/tarvin-sources
clone "$first"
clone "$second"
build "$first" 022 UTC C
build "$second" 002 NZST-12 C.UTF-8

files=()
for preset in "${presets[@]}"; do
  files+=("build/$preset/bin/tarvin" "build/$preset/stripped/tarvin")
done
if ((package)); then
  files+=(build/release/bin/tarvin-bind)
  for deb in "$first"/build/release/*.deb; do
    files+=("build/release/${deb##*/}")
  done
fi

differ=0
for file in "${files[@]}"; do
  if [[ ! -f $first/$file || ! -f $second/$file ]]; then
    say "MISSING $file: not built in both clones"
    differ=$((differ + 1))
  elif cmp -s "$first/$file" "$second/$file"; then
    say "same    $file ($(stat -c %s "$first/$file") bytes, sha256 $(sha256sum "$first/$file" | cut -c1-16)...)"
  else
    say "DIFFERS $file: $(cmp "$first/$file" "$second/$file" 2>&1 | sed 's/^[^ ]* [^ ]* //' || true)"
    differ=$((differ + 1))
  fi
done
say "commit ${commit:0:12}: ${#files[@]} files compared, $differ differ"
if ((differ)); then
  keep=1
  exit 1
fi
