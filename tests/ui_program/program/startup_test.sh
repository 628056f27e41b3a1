#!/usr/bin/env bash
# The window program's start-up as a user meets it, on devsim's virtual
# devices under Xvfb, for each set of devices:
#   the right device is selected; the service's folder and path and the
#   log-on start are written (absolute paths of the program's own folder);
#   the lighting service is started once; a second start ends at once with
#   code 0 and shows the first window again (minimised before), starting
#   nothing; a termination request closes the program as its close button
#   does, and the service runs on; a program killed outright does not keep
#   the next start from running.
# Then bad input: without a display the program says so and ends non-zero.
# Usage: startup_test.sh <bin folder>
#        (inside devsim it runs itself as: startup_test.sh --inside <bin> <set>)
set -uo pipefail

title="QUELT VIR ARE Zizarizler"
. "$(dirname "${BASH_SOURCE[0]}")/script_checks.sh"

# --- one device set, run by devsim (its child: the services we start end up
# as devsim's children too, devsim being the subreaper) ---
if [ "${1:-}" = "--inside" ]; then
    bin=$2 set=$3  # then the locale and the window language line it gives
    devsim_pid=$PPID
    log="$OVRA_CONFIG_DIR/program.log"
    say() { echo "$set: $*"; }
    check() {  # check <description> <command...>
        local what=$1; shift
        if "$@"; then say "ok: $what"; else say "FAILED: $what"; failures=$((failures + 1)); fi
    }
    failures=0
    services() { pgrep -P "$devsim_pid" -x lumiserv | wc -l; }
    logged() { grep -qF -- "$1" "$log"; }
    not_logged() { ! grep -qF -- "$1" "$log"; }
    viewable() { xwininfo -id "$window" | grep -q IsViewable; }
    hidden() { xwininfo -id "$window" | grep -q IsUnMapped; }

    LANG=$4 LC_ALL= LC_MESSAGES= "$bin/OVRA(ZIRUZAVUVU)" 2>"$log" &
    program=$!
    window=$(timeout 20 xdotool search --sync --onlyvisible --name "^$title\$" | head -1)
    [ -n "$window" ] || { say "FAILED: the window did not appear"; cat "$log"; exit 1; }
    check "the service runs" eventually test "$(services)" -ge 1

    case $set in
        none) check "nothing is selected" bash -c "! grep -q 'OnBnClickedBtn' '$log'" ;;
        mic) check "the microphone is selected" logged "OnBnClickedBtnMic!!!!!!!!" ;;
        *) check "the headset is selected" logged "OnBnClickedBtnHeadset!!!!!!!!"
           check "the microphone was not" not_logged "OnBnClickedBtnMic!!!!!!!!" ;;
    esac
    check "the window speaks the user's language ($4)" logged "$5"
    case $set in
        tv520) check "the TV520 connected through its library copy" logged "ENE Connect ok!" ;;
        gen2*) check "the headset connected" logged "Connect Headset Success!!" ;;
    esac

    settings='HKLM\Software\Quelt\OVRA(ZIRUZAVUVU)\Settings'
    check "install folder" [ "$("$bin/ovra-reg" get "$settings" "VIR_ARE_Zizariz Install Path")" = "REG_SZ $bin/" ]
    check "service path" [ "$("$bin/ovra-reg" get "$settings" "Auto run path")" = "REG_SZ $bin/lumiserv" ]
    check "log-on start value" [ "$("$bin/ovra-reg" get 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' \
        'VIR ARE Zizariz')" = "REG_SZ $bin/lumiserv" ]
    entry="$XDG_CONFIG_HOME/autostart/ovra-lumiserv.desktop"
    check "log-on start entry for the service by its absolute path" grep -q "^Exec=.*$bin/lumiserv" "$entry"

    # A second start while the first one's window is minimised (hidden: no
    # window manager runs here).
    read -r x y < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}')
    xdotool mousemove $((x + 765)) $((y + 17)); sleep 0.15; xdotool click 1  # the minimise button
    check "minimised" eventually hidden
    started=$(date +%s%N)
    timeout 10 "$bin/OVRA(ZIRUZAVUVU)" 2>"$OVRA_CONFIG_DIR/second.log"
    code=$?
    took=$((($(date +%s%N) - started) / 1000000))
    say "second start ended with $code after $took ms"
    check "a second start ends with 0" [ "$code" -eq 0 ]
    check "at once (under 2 s)" [ "$took" -lt 2000 ]
    check "the first window shows again" eventually viewable
    check "only one window" [ "$(xdotool search --onlyvisible --name "^$title\$" | wc -l)" -eq 1 ]
    sleep 0.5
    check "the service was started once" [ "$(services)" -eq 1 ]
    check "and never a second time" not_logged "another lumiserv is running"
    check "the second start started and connected nothing" \
        bash -c "! grep -qE 'Service|Connect|lumiserv' '$OVRA_CONFIG_DIR/second.log'"

    kill -TERM "$program"
    for _ in $(seq 50); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
    wait "$program"
    code=$?
    check "a termination request ends the program with 0" [ "$code" -eq 0 ]
    check "it closed as its close button does" logged "Asked to end: closing the window"
    check "the service keeps running" [ "$(services)" -eq 1 ]

    if [ "$set" = none ]; then
        # A program killed outright leaves no claim behind: the next start runs.
        shown() { xdotool search --onlyvisible --name "^$title\$" >/dev/null; }
        "$bin/OVRA(ZIRUZAVUVU)" 2>>"$log" &
        killed=$!
        eventually shown
        kill -KILL "$killed"; wait "$killed" 2>/dev/null
        check "the killed program's window is gone" eventually bash -c "! xdotool search --onlyvisible --name '^$title\$'"
        "$bin/OVRA(ZIRUZAVUVU)" 2>>"$log" &
        next=$!
        check "the start after a kill shows its window" eventually shown
        check "and keeps running" kill -0 "$next"
        kill -TERM "$next"; wait "$next"
    fi
    [ "$failures" -eq 0 ]
    exit
fi

bin=$1
begin_checks

. "$(dirname "${BASH_SOURCE[0]}")/virtual_screen.sh"
start_virtual_screen "$work"

# device set -> devsim's options, the user's locale and the language it gives
declare -A sets=(
    [none]="--headset none"
    [gen2]="--headset gen2"
    [tv520]="--headset tv520"
    [mic]="--headset none --mic"
    [gen2+mic]="--headset gen2 --mic"
)
declare -A locales=([none]=C [gen2]=zh_CN.UTF-8 [tv520]=zh_TW.UTF-8 [mic]=en_GB.UTF-8 [gen2+mic]=zh_HK.UTF-8)
declare -A languages=(
    [none]='Window language QUELTVGAOVRAeng.dll: "Apply"'
    [gen2]='Window language QUELTVGAOVRAchs.dll: "应用"'
    [tv520]='Window language QUELTVGAOVRAcht.dll: "套用"'
    [mic]='Window language QUELTVGAOVRAeng.dll: "Apply"'
    [gen2+mic]='Window language QUELTVGAOVRAcht.dll: "套用"'
)
for set in none gen2 tv520 mic gen2+mic; do
    config="$work/$set"
    mkdir -p "$config"
    # shellcheck disable=SC2086
    "$bin/devsim" ${sets[$set]} --config "$config" --log "$config/devsim.log" -- "$0" --inside "$bin" "$set" \
        "${locales[$set]}" "${languages[$set]}" \
        >"$config/run.log" 2>&1
    code=$?
    grep -F "$set: " "$config/run.log" || true
    if [ "$code" -eq 0 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: device set $set (devsim ended with $code); the program's log:"
        sed 's/^/    /' "$config/program.log" 2>/dev/null | tail -40
    fi
done

# Without a display: a clear line, a non-zero end, no crash.
env -u DISPLAY -u WAYLAND_DISPLAY "$bin/OVRA(ZIRUZAVUVU)" >"$work/nodisplay.log" 2>&1
code=$?
if [ "$code" -ne 0 ] && [ "$code" -lt 128 ] && grep -q "no display" "$work/nodisplay.log"; then
    passed=$((passed + 1)); echo "ok: without a display ($(cat "$work/nodisplay.log"))"
else
    failed=$((failed + 1)); echo "FAILED: without a display (code $code): $(cat "$work/nodisplay.log")"
fi

end_checks
