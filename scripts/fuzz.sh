#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for SECONDS (default 30), one process at a time,
# on a scratch copy of its seed corpus under build/fuzz/run, so the seeds in fuzz/corpus are never
# written to. Exits non-zero when any target reports a finding, naming the target and the input
# that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
if [[ $# -gt 1 || ! $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS]   (seconds per target, default 30)" >&2
  exit 2
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

tree=build/fuzz
run=$tree/run
rm -rf "$run"
mkdir -p "$run"
mapfile -t targets <"$tree/fuzz_targets.txt"

failed=()
for target in "${targets[@]}"; do
  dir=$run/$target
  mkdir -p "$dir/corpus" "$dir/findings"
  if [[ -d fuzz/corpus/$target ]]; then
    cp -R "fuzz/corpus/$target/." "$dir/corpus/"
  fi
  echo "== $target: ${seconds}s from $(find "$dir/corpus" -type f | wc -l) seeds"
  status=0
  "$tree/bin/$target" "$dir/corpus" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$dir/findings/" -print_final_stats=1 >"$dir/log" 2>&1 || status=$?
  if [[ $status -eq 0 ]]; then
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$dir/log" | tail -n 2 | sed 's/^/   /'
    continue
  fi

  failed+=("$target")
  echo "!! $target FAILED (exit status $status); its log: $dir/log"
  grep -E 'property violated|^[^ ]+\.cpp:[0-9]+:|ERROR: (AddressSanitizer|libFuzzer|UndefinedBehaviorSanitizer)|runtime error:' \
    "$dir/log" | head -n 6 | sed 's/^/   /' || true
  found=$(find "$dir/findings" -type f | sort)
  if [[ -n $found ]]; then
    while read -r input; do
      echo "   input: $input"
      echo "   replay: $tree/bin/$target $input"
    done <<<"$found"
  else
    echo "   no input was saved; see the log"
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzzing found problems in: ${failed[*]}"
  exit 1
fi
echo "fuzzing found nothing in ${#targets[@]} targets (${seconds}s each)"
