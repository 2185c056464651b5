#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite twice, both under a virtual
# display so the real-window tests run too: the normal build (but for the fuzz replays), then a
# second build with AddressSanitizer and UndefinedBehaviorSanitizer. (The real-input tests start X servers of their
# own, so the pointer and the keyboard focus are theirs alone.) Where clang is installed, the fuzz
# targets are then built against libFuzzer and each runs a fixed sequence of inputs from a fixed
# seed, with leak checking on as in the sanitizer build (tools/fuzz.sh runs long random campaigns).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

bash tools/build.sh build
# The fuzz replays (label fuzz_replay) run once, in the sanitizer build: the same inputs in the same
# order, where they find all that they would find here and more.
(cd build && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$jobs" --timeout 600 -LE fuzz_replay)

bash tools/build.sh build-sanitize -DENGINE_SANITIZE=ON -DENGINE_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
# Where clang is installed, the libFuzzer pass below runs every corpus under the same sanitizers:
# the replays here then run only their mutations, so that each corpus runs once. Leak checking is
# on: a program that ends with memory of its own unreachable fails (tools/lsan_suppressions.cpp
# lists what other libraries leave behind).
fuzz_env=()
if command -v clang++ >/dev/null 2>&1; then fuzz_env=(ENGINE_FUZZ_MUTATIONS_ONLY=1); fi
(cd build-sanitize && env "${fuzz_env[@]}" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$jobs" --timeout 900)

if command -v clang++ >/dev/null 2>&1; then
  launcher=()
  if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
  cmake -S . -B build-fuzz -G Ninja "${launcher[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DENGINE_LIBFUZZER=ON -DENGINE_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs" --target fuzz_targets
  (cd build-fuzz && ctest -L libfuzzer --output-on-failure -j "$jobs")
fi
