#!/usr/bin/env bash
# The real window under Xvfb, on devsim's virtual Gen2 headset and
# microphone, driven by xdotool at the positions of the window's layout.
# The first run has a compositor (per-pixel alpha blended), the second none
# (the opaque fallback).
#  1. Breathing, a drag of the hue picker to hue 120 and Apply reach the
#     headset (devsim's timeline) and the screenshot shows the green choice;
#  2. a drag on the title strip moves the window;
#  3. minimise hides the window (no window manager runs); close ends the program.
# The program starts the real lighting service next to it, which answers the
# apply's handshake.
# Usage: window_gui_test.sh <bin folder>
set -uo pipefail
bin=$1
. "$(dirname "${BASH_SOURCE[0]}")/script_checks.sh"
begin_checks

. "$(dirname "${BASH_SOURCE[0]}")/virtual_screen.sh"
start_virtual_screen "$work"
config="$work/config"
mkdir -p "$config"

title="QUELT VIR ARE Zizarizler"

start_program() {  # start_program <run name>
    # devsim keeps its run's named objects and windows apart; the service the
    # program starts runs inside too, its log in the program's.
    "$bin/devsim" --mic --config "$config" --log "$work/$1-devsim.log" -- "$bin/OVRA(ZIRUZAVUVU)" \
        >"$work/$1-program.log" 2>&1 &
    program=$!
    pids+=("$program")
    window=$(timeout 20 xdotool search --sync --onlyvisible --name "$title" | head -1)
    [ -n "$window" ] || { echo "the window did not appear"; cat "$work/$1-program.log"; exit 1; }
    sleep 0.5  # first frame
}
origin() {  # the window's top-left on the screen, as "X Y"
    xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}'
}
at() {  # at <window x> <window y>: moves the pointer there
    read -r ox oy < <(origin)
    xdotool mousemove $((ox + $1)) $((oy + $2))
    sleep 0.15
}
click() { at "$1" "$2"; xdotool click 1; sleep 0.3; }
pixel() {  # pixel <window x> <window y>: "r,g,b" of the screen there
    read -r ox oy < <(origin)
    import -window root "$work/shot.png"
    convert "$work/shot.png" -format "%[fx:int(255*p{$((ox + $1)),$((oy + $2))}.r)],%[fx:int(255*p{$((ox + $1)),$((oy + $2))}.g)],%[fx:int(255*p{$((ox + $1)),$((oy + $2))}.b)]" info:
}

# --- 1. a lighting choice by mouse ---
# The headset shows black at first; the picker sits at hue 0.
xcompmgr >"$work/xcompmgr.log" 2>&1 &
compositor=$!
pids+=("$compositor")
start_program first
check "the window has a visual with alpha" bash -c "xwininfo -id $window | grep -q 'Depth: 32'"
at 640 126; xdotool mousedown 1    # the hue picker (631, 117, 19 x 19)
sleep 0.15; at 668 140; at 695 221 # round the ring to hue 120
xdotool mouseup 1; sleep 0.3
click 407 176                      # Breathing radio (396, 165, 22 x 22)
click 743 443                      # Apply (687, 430, 112 x 26)
check "the headset shows breathing green" \
    eventually grep -q "headset on effect=breathing color=00FF00" "$work/first-devsim.log"
check "the service let go before the apply wrote" grep -q "SetEvent - m_hLEDFinishedEvent!!!" "$work/first-program.log"
check "the centre disc is green" [ "$(pixel 641 190)" = "0,255,0" ]
check "the emblem is green" [ "$(pixel 298 215)" = "0,255,0" ]
check "Breathing is checked (red dot)" [ "$(pixel 407 176 | cut -d, -f1)" -gt 150 ]
cp "$work/shot.png" "$work/first.png"

# --- 2. dragging the title strip moves the window ---
read -r x0 y0 < <(origin)
at 300 20; xdotool mousedown 1; sleep 0.15
xdotool mousemove_relative -- 120 60; sleep 0.15
xdotool mousemove_relative -- 30 20; sleep 0.15
xdotool mouseup 1; sleep 0.3
read -r x1 y1 < <(origin)
check "the window moved with the drag" [ "$x1" -gt "$x0" ] && [ "$y1" -gt "$y0" ]

# --- 3. close ends the program, the devices are let go ---
click 794 17                       # close (783, 6, 22 x 22)
for _ in $(seq 50); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
check "close ends the program" bash -c "! kill -0 $program 2>/dev/null"

# --- 4. minimise: without a window manager the window hides ---
kill "$compositor" 2>/dev/null
start_program second
click 765 17                       # minimise (754, 6, 22 x 22)
check "minimise hides the window" bash -c "xwininfo -id $window | grep -q IsUnMapped"
kill "$program" 2>/dev/null

end_checks
