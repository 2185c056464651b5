#!/usr/bin/env bash
# Processor time of a windowed game that waits, under Xvfb: the engine's user + system ticks (100
# a second) over SECONDS seconds once it has settled, for a main that has returned (the reference:
# the message loop alone), a main asleep in sleep(60000), a getkey + sleep(16) loop, and the same
# sleeping main run headless (no window, the silent sound output), and a sleeping main whose CD track
# (a folder of track files) was paused. Each state runs REPS times,
# interleaved; prints min and median ticks and their ratio to the reference.
# A second build folder (BEFORE_DIR) adds the same states with its engine, measured in the same run.
# Usage: bench/idle_cpu.sh [BUILD_DIR] [BEFORE_DIR]   (REPS=5, SECONDS_SPAN=5, SETTLE=1 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
builds=("${1:-build}")
[ -n "${2:-}" ] && builds+=("$2")
reps=${REPS:-5}
span=${SECONDS_SPAN:-5}
settle=${SETTLE:-1}
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

declare -A mains=(
  [returned]='int main() { return 0; }'
  [sleeping]='int main() { sleep(60000); return 0; }'
  [getkey_loop]='int main() { char keys[256]; while (1) { getkey(keys); sleep(16); } return 0; }'
  [headless_sleeping]='int main() { sleep(60000); return 0; }'
  [cd_paused]='int main() { cd_play(2, 0); sleep(500); cd_pause(); sleep(60000); return 0; }'
)
states=(returned sleeping getkey_loop headless_sleeping cd_paused)

# One game folder per build and state: the executable's name picks its folder and configuration.
for b in "${!builds[@]}"; do
  for s in "${states[@]}"; do
    g="$work/b$b/$s"
    mkdir -p "$g/$s"
    cp "${builds[$b]}/bin/engine" "$g/$s.bin"
    cp scripts/include/builtins.h "$g/$s/"
    printf '#include "builtins.h"\n%s\n' "${mains[$s]}" > "$g/$s/main.c"
    printf '[General]\nFileSystem=3\nMultiInstance=1\n[Screen]\nWidth=640\nHeight=480\n' > "$g/$s.cfg"
    if [[ $s == cd_* ]]; then
      printf '[Drive]\nCD=1\n' >> "$g/$s.cfg"
      mkdir -p "$g/cd"
      # Ten seconds of silence as track 2 (track 1 counts as the data track).
      python3 -c 'import struct, sys; n = 441000 * 4; sys.stdout.buffer.write(b"RIFF" + struct.pack("<I", 36 + n) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16) + b"data" + struct.pack("<I", n) + bytes(n))' > "$g/cd/track02.wav"
    fi
  done
done

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

# utime + stime of a process, in ticks.
ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

run_once() {
  local g=$1 s=$2
  if [[ $s == headless_* ]]; then
    env -u DISPLAY ENGINE_HEADLESS=1 "$g/$s.bin" >/dev/null 2>&1 &
  else
    env -u ENGINE_HEADLESS DISPLAY="$display" SDL_AUDIODRIVER=dummy "$g/$s.bin" >/dev/null 2>&1 &
  fi
  local pid=$!
  sleep "$settle"
  local t0 t1
  t0=$(ticks "$pid")
  sleep "$span"
  t1=$(ticks "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo $((t1 - t0))
}

declare -A samples
for _ in $(seq "$reps"); do
  for b in "${!builds[@]}"; do
    for s in "${states[@]}"; do samples[$b,$s]+="$(run_once "$work/b$b/$s" "$s") "; done
  done
done

stats() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { printf "%d %d", v[1], v[int((NR + 1) / 2)] }'; }
for b in "${!builds[@]}"; do
  echo "${builds[$b]} (ticks per ${span} s, ${reps} runs)"
  read -r rmin rmed <<<"$(stats <<<"${samples[$b,returned]}")"
  for s in "${states[@]}"; do
    read -r mn md <<<"$(stats <<<"${samples[$b,$s]}")"
    printf '  %-12s min %4d median %4d  / returned: min %s median %s   [%s]\n' "$s" "$mn" "$md" \
      "$(awk -v a="$mn" -v r="$rmin" 'BEGIN { printf "%.2f", r ? a / r : 0 }')" \
      "$(awk -v a="$md" -v r="$rmed" 'BEGIN { printf "%.2f", r ? a / r : 0 }')" "${samples[$b,$s]% }"
  done
done
