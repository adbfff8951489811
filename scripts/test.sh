#!/usr/bin/env bash
# Builds every tree and runs every test: unit tests and scenario tests of the host trees and of
# each target's template, the system tests of the templates on real kernels, then fuzzes.
set -euo pipefail
cd "$(dirname "$0")/.."
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL cap the build's and the tests' jobs on a
# shared machine, as they do for cmake and ctest themselves; by default, one per processor.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
test_jobs=${CTEST_PARALLEL_LEVEL:-$jobs}
# The whole run vouches for the whole suite: a scenario file that this machine cannot run (no
# private mount namespace, not root) fails it instead of showing as skipped.
export TARVIN_REQUIRE_ALL=${TARVIN_REQUIRE_ALL:-1}

cmake --preset native
cmake --build --preset native -j "$jobs"
# The host release build: what valgrind checks and the benchmarks measure, and the tree that
# installs every template. Built first, since its tarvin-bind serves every template tree's
# scenario tests, each of which would otherwise build a host tree of its own (cmake/host-bind.cmake).
cmake --preset release
cmake --build --preset release -j "$jobs"
host_bind=-DTARVIN_HOST_BIND=$PWD/build/release/bin/tarvin-bind
# Each template is built against a userland of its architecture and C library, Debian's glibc or
# musl (for Alpine and other musl systems) of the oldest release the archive serves for it, which
# configuring its tree assembles once and caches under build/.
templates=(armhf arm64 x64 x86 ppc64le s390x riscv64 musl-armhf musl-arm64 musl-x64 musl-x86 musl-ppc64le musl-s390x
  musl-riscv64)
for preset in "${templates[@]}"; do
  cmake --preset "$preset" "$host_bind"
  cmake --build --preset "$preset" -j "$jobs"
done

status=0
for preset in native "${templates[@]}" release; do
  # Each tree's results, for the list of skips at the end.
  ctest --preset "$preset" -j "$test_jobs" --output-junit "$PWD/build/$preset/ctest-junit.xml" || status=1
done

# The templates on Debian's own kernels under qemu-system: what qemu-user cannot show.
scripts/system-test.sh || status=1

# Two clones of HEAD at other paths, built apart, must give the same template bytes.
scripts/check-reproducible.sh x64 || status=1

# Every shell block of the README, as written, in a scratch clone: what a publisher types first.
/usr/bin/python3 tests/readme/run.py || status=1

# Every fuzz target for a bounded time (FUZZ_SECONDS each, 30 by default); any finding fails.
scripts/fuzz.sh "${FUZZ_SECONDS:-30}" || status=1

# A test is registered only where it can run: each one skipped names something missing here.
skipped=()
for preset in native "${templates[@]}" release; do
  skipped+=("build/$preset/ctest-junit.xml")
done
/usr/bin/python3 scripts/lib/list-skips.py "${skipped[@]}"
exit $status
