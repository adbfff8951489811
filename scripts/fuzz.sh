#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for SECONDS (default 30), several at once
# (FUZZ_JOBS, by default one per processor the run may use), each on a scratch copy of its seed
# corpus under build/fuzz/run, so the seeds in fuzz/corpus are never written to. Exits non-zero when any target reports a finding, naming the target and the input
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

# Runs one target; its report goes to $run/TARGET/report, its exit status to $run/TARGET/status.
fuzz_one() {
  local target=$1 dir=$run/$1 status=0
  mkdir -p "$dir/corpus" "$dir/findings"
  if [[ -d fuzz/corpus/$target ]]; then
    cp -R "fuzz/corpus/$target/." "$dir/corpus/"
  fi
  {
    echo "== $target: ${seconds}s from $(find "$dir/corpus" -type f | wc -l) seeds"
    "$tree/bin/$target" "$dir/corpus" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$dir/findings/" -print_final_stats=1 >"$dir/log" 2>&1 || status=$?
    if [[ $status -eq 0 ]]; then
      grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$dir/log" | tail -n 2 | sed 's/^/   /'
    else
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
    fi
  } >"$dir/report"
  echo "$status" >"$dir/status"
}

# Each target is one single-threaded process: as many run at once as the run may use processors
# (FUZZ_JOBS, else the build's job count), each for its own SECONDS.
jobs=${FUZZ_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
running=0
for target in "${targets[@]}"; do
  if [[ $running -ge $jobs ]]; then
    wait -n
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait

failed=()
for target in "${targets[@]}"; do
  cat "$run/$target/report"
  [[ $(cat "$run/$target/status" 2>/dev/null || echo 1) -eq 0 ]] || failed+=("$target")
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzzing found problems in: ${failed[*]}"
  exit 1
fi
echo "fuzzing found nothing in ${#targets[@]} targets (${seconds}s each)"
