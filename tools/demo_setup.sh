#!/usr/bin/env bash
# Lays out a runnable demo game in FOLDER from an existing build: the executable (as "demo", the
# name its configuration and scripts go by), the scripts with the builtin header, the generated
# data packed into data.bin, and the movie as a loose file.
# Usage: tools/demo_setup.sh FOLDER [BUILD]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dest=$1
bin=${2:-$root/build}/bin
rm -rf "$dest"
mkdir -p "$dest"
cp -r "$root/games/demo/." "$dest/"
cp "$root/scripts/include/builtins.h" "$dest/scripts/"
"$bin/demoassets" "$dest/data"
mkdir -p "$dest/movie"
mv "$dest/data/clip.avi" "$dest/movie/"
"$bin/arcpack" build "$dest/data" "$dest/data.bin" >/dev/null
rm -rf "$dest/data"
cp "$bin/engine" "$dest/demo"
