#!/usr/bin/env bash
# Starts the system from a bin folder: the window program (which starts the
# lighting service) on a supported device when one is attached and this user
# may open it, otherwise inside devsim on a virtual headset and microphone,
# whose lighting devsim prints as it changes. Without a display it runs on a
# virtual screen (Xvfb), saves a screenshot once the window is up, prints the
# screenshot's path and stops. The programs' debug output goes to a log file in
# the run folder, so the terminal shows what the devices show.
# Usage: start-system.sh <bin folder> <run folder>
set -euo pipefail
usage="usage: start-system.sh BIN_DIR RUN_DIR"
bin=$(cd "${1:?$usage}" && pwd)
mkdir -p "${2:?$usage}"
run=$(cd "$2" && pwd)
log="$run/programs.log"
program="$bin/OVRA(ZIRUZAVUVU)"
title="QUELT VIR ARE Zizarizler"

real=no
if devices=$("$bin/ovractl" list 2>/dev/null); then
  while read -r family id node; do
    if [ -r "$node" ] && [ -w "$node" ]; then
      real=yes
      echo "Supported device attached: $family $id ($node)"
    else
      echo "Supported device attached, but this user may not open it: $family $id ($node)."
      echo "  See 'Device access without root' in README.md."
    fi
  done <<<"$devices"
fi
if [ "$real" = yes ]; then
  command=("$program")
else
  echo "No supported device that this user may open: running on SIMULATED devices"
  echo "(devsim: a virtual Gen2 headset and MK470 microphone; their lighting is printed below)."
  command=("$bin/devsim" --mic -- "$program")
fi

echo "The programs' debug output: $log"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "${command[@]}" 2>"$log"
fi

# No display: a virtual screen, a screenshot, then an orderly stop.
work=$(mktemp -d)
pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  echo "No display, and the virtual screen (Xvfb) did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -1 "$work/display")" GDK_BACKEND=x11 NO_AT_BRIDGE=1
echo "No display: running on a virtual screen (Xvfb $DISPLAY)."
"${command[@]}" 2>"$log" &
system=$!
pids=("$system" "${pids[@]}")
window=$(timeout 30 xdotool search --sync --onlyvisible --name "$title" 2>/dev/null | head -1 || true)
if [ -z "$window" ]; then
  echo "The window did not appear within 30 s; the programs' log ($log) ends:" >&2
  tail -5 "$log" >&2
  exit 1
fi
sleep 1  # the first frames and the devices' read-back
geometry=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                           /Width:/ {w=$NF} /Height:/ {h=$NF} END {print w "x" h "+" x "+" y}')
shot="$run/window-$(date +%Y%m%d-%H%M%S).png"
import -window root -crop "$geometry" +repage "$shot"
echo "Screenshot of the window: $shot"
echo "(Stopping: with a display - DISPLAY or WAYLAND_DISPLAY set - the window stays up for you.)"
kill -TERM "$system" 2>/dev/null || true
wait "$system" 2>/dev/null || true
