#!/usr/bin/env bash
# The start-up benchmark: builds what it measures, then prints one table of instruction counts
# (callgrind), the armhf template's stripped size and the qemu-arm wall time, each next to its
# goal. Options go to bench/bench.py: --check (exit 1 on a missed goal), --rounds N,
# --no-armhf, --explain.
set -euo pipefail
cd "$(dirname "$0")/.."
# valgrind is the one tool the benchmark needs beyond those of the build and the tests.
scripts/setup.sh valgrind
exec python3 bench/bench.py "$@"
