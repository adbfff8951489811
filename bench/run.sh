#!/usr/bin/env bash
# The start-up benchmark: builds what it measures, then prints one table of instruction counts
# (callgrind), each target's stripped template size and its self-contained launch against a floor
# for the same target (callgrind for the host's target, qemu wall time for the others), each next
# to its goal. Options go to bench/bench.py: --check (exit 1 on a missed goal), --rounds N,
# --target NAME (repeatable), --no-templates, --explain.
set -euo pipefail
cd "$(dirname "$0")/.."
# valgrind is the one tool the benchmark needs beyond those of the build and the tests.
scripts/setup.sh valgrind
exec python3 bench/bench.py "$@"
