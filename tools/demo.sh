#!/usr/bin/env bash
# Installs what is needed, builds, and runs the bundled demo game.
# The engine finds its configuration and scripts next to its own executable, under its own name,
# so the demo runs from build/demo/ with the executable copied in as "demo".
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
bash tools/build.sh build
rm -rf build/demo
mkdir -p build/demo
cp -r games/demo/. build/demo/
# The builtin header ships once, in scripts/include; the demo's scripts include it by name.
cp scripts/include/builtins.h build/demo/scripts/
cp build/bin/engine build/demo/demo
exec build/demo/demo
