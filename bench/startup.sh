#!/usr/bin/env bash
# Start-up of an empty script: `scriptc --run` of `int main() { return 0; }`, and the headless
# engine running the same main as a game (its own copy of the executable in a game folder), beside two references
# measured in the same run, `lua5.4 -e ''` and a C program that only initialises SDL (video and
# audio under the dummy drivers, as a headless run has them). Prints min and median wall-clock
# milliseconds of N runs each (default 20) and the ratios reference / engine.
# Usage: bench/startup.sh [BUILD_DIR] [N]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build}/bin
n=${2:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main() { return 0; }\n' > "$work/empty.c"
mkdir -p "$work/game/game"
cp "$bin/engine" "$work/game/game.bin"
cp "$work/empty.c" "$work/game/game/main.c"
printf '[General]\nFileSystem=3\n' > "$work/game/game.cfg"
cat > "$work/sdl_only.c" <<'C'
#include <SDL.h>
int main(int argc, char** argv) {
  (void)argc; (void)argv;
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) return 1;
  SDL_Quit();
  return 0;
}
C
cc -O2 -o "$work/sdl_only" "$work/sdl_only.c" $(pkg-config --cflags --libs sdl2)

# Milliseconds of each of n runs of the command, one per line.
times() {
  for _ in $(seq "$n"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    echo $(( (t1 - t0) / 1000 ))
  done
}
# "min median" in milliseconds.
stats() { sort -n | awk '{ v[NR] = $1 } END { printf "%.1f %.1f", v[1] / 1000, v[int((NR + 1) / 2)] / 1000 }'; }

export ENGINE_HEADLESS=1 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
engine=$(times "$bin/scriptc" --run "$work/empty.c" | stats)
headless=$(times "$work/game/game.bin" | stats)
lua=$(command -v lua5.4 >/dev/null && times lua5.4 -e '' | stats || echo "- -")
sdl=$(times "$work/sdl_only" | stats)
read -r emin emed <<<"$engine"
read -r hmin hmed <<<"$headless"
read -r lmin lmed <<<"$lua"
read -r smin smed <<<"$sdl"
printf '%-28s min %7s ms  median %7s ms\n' "scriptc --run (empty main)" "$emin" "$emed"
printf '%-28s min %7s ms  median %7s ms\n' "headless engine (empty main)" "$hmin" "$hmed"
printf '%-28s min %7s ms  median %7s ms  ratio min %s median %s\n' "lua5.4 -e ''" "$lmin" "$lmed" \
  "$(awk -v a="$lmin" -v b="$emin" 'BEGIN { printf "%.2f", a / b }')" "$(awk -v a="$lmed" -v b="$emed" 'BEGIN { printf "%.2f", a / b }')"
printf '%-28s min %7s ms  median %7s ms  ratio min %s median %s\n' "SDL-only C program" "$smin" "$smed" \
  "$(awk -v a="$smin" -v b="$emin" 'BEGIN { printf "%.2f", a / b }')" "$(awk -v a="$smed" -v b="$emed" 'BEGIN { printf "%.2f", a / b }')"
