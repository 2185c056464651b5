#!/usr/bin/env bash
# One libFuzzer target as a test: a fixed seed and a fixed number of runs from the checked-in
# corpus, so the same commit always gets the same verdict and a red run is reproduced from its
# log. What it finds goes to a scratch folder that starts empty every time. The fuzzer's own
# output stays in a log file; the test prints a summary, and on failure the way to reproduce it
# followed by the report, whose stack trace comes last (a CI log may keep only its end).
# Usage: libfuzzer_test.sh FUZZER SEED RUNS WORK_FOLDER CORPUS... [-dict=FILE]
set -uo pipefail
fuzzer=$1 seed=$2 runs=$3 work=$4
shift 4
name=$(basename "$fuzzer")
found=$work/found/$name
log=$work/logs/$name.log
artifacts=$work/artifacts
rm -rf "$found"
mkdir -p "$found" "$(dirname "$log")" "$artifacts"
rm -f "$artifacts/$name"-*

# Undefined behaviour stops the run like a crash does, and so does a leak: memory an input left
# unreachable (libFuzzer runs such an input again under the leak check) or the program's own at
# exit. What other libraries leave behind is suppressed (tools/lsan_suppressions.cpp).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
args=(-seed="$seed" -runs="$runs" -reload=0 -timeout=120 -rss_limit_mb=2048
      -artifact_prefix="$artifacts/$name-")
# Comparisons of addresses steer the mutations too: without address space randomisation (where
# the system lets us turn it off) the same seed gives the same sequence.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
"${norandom[@]}" "$fuzzer" "${args[@]}" "$found" "$@" >"$log" 2>&1
status=$?

# The last progress line, e.g. "#20000 DONE cov: 812 ft: 1650 corp: 230/300Kb ...".
last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
[ -n "$last" ] || last="(while running the corpus)"
if [ "$status" -eq 0 ]; then
  echo "$name: seed $seed, $runs runs: no finding. $last"
  exit 0
fi

artifact=$(grep -o "Test unit written to .*" "$log" | tail -n 1 | sed 's/^Test unit written to //')
echo "$name FAILED (exit status $status) with seed $seed after: $last"
echo "Whole log: $log"
echo "The same run again: ${norandom[*]} $fuzzer ${args[*]} <empty folder> $*"
if [ -n "$artifact" ]; then
  echo "The input alone: $fuzzer $artifact"
  echo "Once fixed, copy it to fuzz/corpus/$name/ under a name that says what it breaks."
fi
echo "---- report ----"
# From the first line of the report to the end, without the unit's bytes, the dictionary or the
# statistics; the lines that name the unit come first and the stack trace last.
awk '/^(==[0-9]+==|AddressSanitizer|UndefinedBehaviorSanitizer|ALARM:)|runtime error:|ERROR: libFuzzer/ { on = 1 }
     !on { next }
     skip { skip = 0; next }
     /^0x[0-9a-fA-F]+,/ { skip = 1; next }   # the unit as hex, then as text
     /^(stat::|###### |"|Base64:)/ { next }
     /^(MS: |artifact_prefix=|SUMMARY: libFuzzer)/ { print; next }
     { rest[n++] = $0 }
     END { for (i = (n > 150 ? n - 150 : 0); i < n; i++) print rest[i] }' "$log"
exit 1
