#!/usr/bin/env bash
# A long random fuzzing campaign, for developers (CI runs each target only for a short fixed
# sequence). Builds the libFuzzer targets in build-fuzz (needs clang) and runs the named target, or
# every target, for the given minutes each, at most FUZZ_JOBS (default 3) at a time. A target goes
# on after a crash, a timeout or running out of memory, so one campaign can find several faults.
# Usage: tools/fuzz.sh [TARGET|all] [MINUTES]
# What it keeps, under build-fuzz/fuzz-campaign/: corpus/TARGET (grows from run to run),
# artifacts/TARGET-crash-... (the inputs that failed; an empty one failed outside an input, e.g. at
# exit), reports/TARGET.PID (each sanitizer report with its stack trace) and logs/TARGET.log.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-all}
minutes=${2:-10}
jobs=${FUZZ_JOBS:-3}
build=build-fuzz
out=$build/fuzz-campaign

launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build" -G Ninja "${launcher[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DENGINE_LIBFUZZER=ON -DENGINE_BENCH=OFF >/dev/null
if [ "$target" = all ]; then
  cmake --build "$build" -j "$jobs" --target fuzz_targets
  targets=$(ls "$build/fuzz-corpora")
else
  cmake --build "$build" -j "$jobs" --target "$target"
  targets=$target
fi
mkdir -p "$out/artifacts" "$out/logs" "$out/reports"

run_one() {
  local name=$1
  local corpora
  mapfile -t corpora <"$build/fuzz-corpora/$name"
  mkdir -p "$out/corpus/$name"
  echo "$(date -u +%H:%M:%S) $name: $minutes min, log $out/logs/$name.log"
  # The fuzzing runs in child processes whose output is dropped: sanitizer reports go to files.
  local reports=$out/reports/$name
  ENGINE_HEADLESS=1 ASAN_OPTIONS=detect_leaks=0:log_path=$reports \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$reports \
    "$build/bin/$name" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time=$((minutes * 60)) -timeout=30 -rss_limit_mb=2048 \
    -artifact_prefix="$out/artifacts/$name-" "$out/corpus/$name" "${corpora[@]}" >"$out/logs/$name.log" 2>&1 || true
  echo "$(date -u +%H:%M:%S) $name: $(grep -E '^#[0-9]+' "$out/logs/$name.log" | tail -n 1)"
}
export -f run_one
export build out minutes
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_one {}'

found=$(ls "$out/artifacts" "$out/reports" 2>/dev/null | grep -v -e '^$' -e ':$' || true)
if [ -z "$found" ]; then
  echo "No finding."
  exit 0
fi
echo "Findings in $out (reproduce an input with: $build/bin/TARGET artifacts/FILE):"
printf '  %s\n' $found
exit 1
