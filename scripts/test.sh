#!/usr/bin/env bash
# Builds the four trees and runs every test: unit tests and scenario tests, native, armhf (glibc),
# musl-armhf and release, then fuzzes.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# The whole run vouches for the whole suite: a scenario file that this machine cannot run (no
# private mount namespace, not root) fails it instead of showing as skipped.
export TARVIN_REQUIRE_ALL=${TARVIN_REQUIRE_ALL:-1}

cmake --preset native
cmake --build --preset native -j "$jobs"
# The armhf tree is built against a Debian 11 userland, which configuring it assembles once and
# caches under build/; it builds its own host tarvin-bind for its scenario tests.
cmake --preset armhf
cmake --build --preset armhf -j "$jobs"
# The musl template, for Alpine and other musl systems: built against Debian's musl, which
# configuring it assembles the same way and which is also the minimal userland its scenario tests
# run on.
cmake --preset musl-armhf
cmake --build --preset musl-armhf -j "$jobs"

# The host release build: what valgrind checks and the benchmarks measure.
cmake --preset release
cmake --build --preset release -j "$jobs"

status=0
ctest --preset native -j "$jobs" || status=1
ctest --preset armhf -j "$jobs" || status=1
ctest --preset musl-armhf -j "$jobs" || status=1
ctest --preset release -j "$jobs" || status=1

# Every fuzz target for a bounded time (FUZZ_SECONDS each, 30 by default); any finding fails.
scripts/fuzz.sh "${FUZZ_SECONDS:-30}" || status=1
exit $status
