#!/usr/bin/env bash
# Parallel pixel loops with every core busy: the same loops on the calling thread only (mt:0) and
# on the pool (mt:1), first on an idle machine, then with a bounded busy loop on every core beside
# the benchmark. Prints mt:0 time / mt:1 time per loop (above 1: the pool is faster). The runs of
# the two ways are interleaved in random order, so that a change in the load between them does not
# count for one way only. Figures are the fastest repetition of each way (what the loop costs when
# the system lets it run) and the medians.
# Usage: bench/under_load.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build}/bin
reps=${REPS:-9}
filter='SourceAlpha32_StretchOver/mt:[01]/simd:[12]|Alpha24_CopyPlane/[01]|Copy32_CopyPlane/[01]'
run() {
  ENGINE_HEADLESS=1 "$bin/bench_blit" --benchmark_filter="$filter" --benchmark_repetitions=$reps \
    --benchmark_enable_random_interleaving=true --benchmark_format=csv 2>/dev/null
  ENGINE_HEADLESS=1 "$bin/bench_frame" --benchmark_filter="Frame_Gcopy" --benchmark_repetitions=$reps \
    --benchmark_enable_random_interleaving=true --benchmark_format=csv 2>/dev/null
}
report() {
  # name,iterations,real_time,... : each repetition's row, then the aggregates (name_median, ...).
  # Pairs mt:0 with mt:1 by their fastest repetitions and by their medians.
  awk -F, '{ n = $1; gsub(/"/, "", n) }
    n ~ /_median$/ { sub(/_median$/, "", n); med[n] = $3; next }
    n ~ /_(mean|stddev|cv)$/ || $3 !~ /^[0-9.eE+-]+$/ { next }
    { if (!(n in low) || $3 + 0 < low[n]) low[n] = $3 + 0 }
    END {
      for (k in med) {
        if (k ~ /mt:0|\/0\//) {
          o = k; sub(/mt:0/, "mt:1", o); sub(/\/0\//, "/1/", o)
          if (o in med)
            printf "  %-50s min mt:0 %11.3f mt:1 %11.3f ratio %.2f   median ratio %.2f\n", k, low[k], low[o],
                   low[k] / low[o], med[k] / med[o]
        }
      }
    }'
}
echo "idle machine ($reps repetitions, ns or ms as the benchmark reports):"
run | report
cores=$(nproc)
pids=()
for _ in $(seq "$cores"); do
  bash -c 'while [ $SECONDS -lt 300 ]; do :; done' &  # bounded, and killed by its own pid
  pids+=("$!")
done
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
echo "with $cores busy loops beside the benchmark:"
run | report
