#!/usr/bin/env bash
# Installs what is needed, builds, and runs the bundled demo game.
# The engine finds its configuration and scripts next to its own executable, under its own name,
# so the demo runs from build/demo/ with the executable copied in as "demo".
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
bash tools/build.sh build
bash tools/demo_setup.sh build/demo build
exec build/demo/demo
