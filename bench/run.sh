#!/usr/bin/env bash
# The start-up benchmark: builds what it measures, then prints the instructions from exec to exit
# of the host release build (callgrind) and, for each target, its stripped template's size, its
# self-contained and framework-dependent launches against a floor built for the same target, the
# framework-dependent one against the self-contained one and the version scan per directory
# (callgrind for the host's own target, the counting plugin under qemu-user for the others and,
# to compare the two, once more for the host's), each next to its goal. Options go to bench/bench.py: --check (exit 1 on a missed goal),
# --target NAME (repeatable), --no-templates, --explain, --build-root DIR, --jobs N, --json FILE.
#
# bench/run.sh --binder instead times tarvin-bind's bind, verify and extract of a 512 MiB bundle
# against openssl dgst -sha256 (bench/binder.py: --check, --size MIB, --runs N, --build-root DIR,
# --jobs N, --json FILE).
set -euo pipefail
cd "$(dirname "$0")/.."
for argument in "$@"; do
  if [ "$argument" = --binder ]; then
    scripts/setup.sh openssl
    arguments=()
    for other in "$@"; do
      [ "$other" = --binder ] || arguments+=("$other")
    done
    exec python3 bench/binder.py "${arguments[@]}"
  fi
done
# valgrind is the one tool the benchmark needs beyond those of the build and the tests.
scripts/setup.sh valgrind
exec python3 bench/bench.py "$@"
