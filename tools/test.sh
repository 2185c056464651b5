#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite twice, both under a virtual
# display so the real-window tests run too: the normal build, then a second build with
# AddressSanitizer and UndefinedBehaviorSanitizer. (The real-input tests start X servers of their
# own, so the pointer and the keyboard focus are theirs alone.)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

bash tools/build.sh build
(cd build && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$jobs" --timeout 600)

bash tools/build.sh build-sanitize -DENGINE_SANITIZE=ON -DENGINE_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$jobs" --timeout 900)
