#!/usr/bin/env bash
# The installation as a user gets it:
#  1. ./run.sh --install's step into the default prefix of a user (~/.local of
#     a temporary home) lays out the program folder
#     (programs, two distinct bridge-library files, the microphone library, the
#     proxy, language files, devsim, ovractl, ovra-reg), the command links, a
#     valid launcher and log-on start entry that start the installed programs,
#     the icon and the udev rule for the six USB ids, with the log-on start in
#     the user's autostart folder and the words on how to enable the rule; the
#     launcher's command brings the window up on devsim's virtual devices under
#     Xvfb.
#  2. As root (CI): the Debian package from cpack installs with dpkg -i into
#     /usr and /etc, and dpkg -r / dpkg -P remove every file again.
# Usage: install_test.sh <build folder> <source folder>
set -uo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d)
pids=()
passed=0
failed=0
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
check() {  # check <description> <command...>
    local what=$1; shift
    if "$@"; then passed=$((passed + 1)); echo "ok: $what"; else failed=$((failed + 1)); echo "FAILED: $what"; fi
}
# The Exec command of a desktop entry as one path (our entries quote it whole).
exec_path() { sed -n 's/^Exec="\(.*\)"$/\1/p' "$1" | sed 's/\\\\\(.\)/\1/g; s/%%/%/g'; }
# "vvvv:pppp" pairs that have both a hidraw and a usb line granting uaccess.
granted_ids() {
    awk '/TAG\+="uaccess"/ && !/^#/ {
        match($0, /idVendor}=="[0-9a-f]+"/); v = substr($0, RSTART + 12, 4)
        match($0, /idProduct}=="[0-9a-f]+"/); p = substr($0, RSTART + 13, 4)
        if ($0 ~ /SUBSYSTEM=="hidraw"/) h[v ":" p] = 1
        if ($0 ~ /SUBSYSTEM=="usb"/) u[v ":" p] = 1
    } END { for (id in h) if (id in u) print id }' "$1" | sort | tr '\n' ' '
}
expected_ids="0b05:1842 0b05:1855 0b05:1858 0b05:1859 0b05:1876 0d8c:01ac "

# --- 1. a user's install ---
home="$work/home"
prefix="$home/.local"
mkdir -p "$home"
HOME="$home" XDG_CONFIG_HOME= "$source/scripts/install-system.sh" "$build" "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; exit 1; }
programs="$prefix/lib/ovra"
for file in "OVRA(ZIRUZAVUVU)" KvsUpx devsim ovractl ovra-reg; do
    check "$file is an installed program" test -x "$programs/$file"
done
for file in B2Xlib.so B2Xlib_ene.so ITECCTdll.so QUELTVGAOVRAeng.lang QUELTVGAOVRAchs.lang QUELTVGAOVRAcht.lang; do
    check "$file is installed next to the programs" test -f "$programs/$file"
done
if [ -e "$build/bin/lumiserv" ]; then check "lumiserv is an installed program" test -x "$programs/lumiserv"; fi
check "the two bridge-library copies are two files" \
    test "$(stat -c %i "$programs/B2Xlib.so")" != "$(stat -c %i "$programs/B2Xlib_ene.so")"
for link in ovra ovractl ovra-reg; do
    check "bin/$link leads into the program folder" \
        test "$(dirname "$(readlink -f "$prefix/bin/$link")")" = "$(readlink -f "$programs")"
done
launcher="$prefix/share/applications/ovra.desktop"
autostart="$home/.config/autostart/ovra-lumiserv.desktop"
check "the launcher is a valid desktop entry" desktop-file-validate "$launcher"
check "the log-on start is a valid desktop entry" desktop-file-validate "$autostart"
check "the launcher starts the installed window program" test "$(exec_path "$launcher")" = "$programs/OVRA(ZIRUZAVUVU)"
check "the log-on start starts the installed service" test "$(exec_path "$autostart")" = "$programs/lumiserv"
check "the launcher's icon is installed" test -s "$prefix/share/icons/hicolor/256x256/apps/ovra.png"
rules="$prefix/lib/udev/rules.d/70-ovra.rules"
check "the udev rule grants the seat's user hidraw and usb access to the six ids" \
    test "$(granted_ids "$rules")" = "$expected_ids"
check "the udev rule gives nobody else access" bash -c "! grep -Eq 'MODE=|GROUP=|OWNER=' '$rules'"
check "the install says how to enable the udev rule" \
    grep -q "sudo cp '$rules' /etc/udev/rules.d/" "$work/install.log"

# The launcher's command on virtual devices: the installed folder is complete.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")" NO_AT_BRIDGE=1 GDK_BACKEND=x11
"$programs/devsim" --mic --log "$work/devsim.log" -- "$(exec_path "$launcher")" >"$work/program.log" 2>&1 &
devsim=$!
pids+=("$devsim")
window=$(timeout 20 xdotool search --sync --onlyvisible --name "QUELT VIR ARE Zizarizler" 2>/dev/null | head -1)
check "the launcher's command opens the window" test -n "$window"
check "the installed program found its language file" \
    bash -c "! grep -q 'Language file .* not found' '$work/program.log'"
kill "$devsim" 2>/dev/null
wait "$devsim" 2>/dev/null

# --- 2. the Debian package ---
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing the Debian package needs root"
elif [ "$(dpkg-query -W -f='${Status}' ovra 2>/dev/null)" = "install ok installed" ]; then
    echo "skipped: a package named ovra is installed on this machine already; it is left alone"
else
    # One package test at a time on this machine (several builds may test at once).
    exec 4>/tmp/ovra-package-test.lock
    flock -w 600 4 || { echo "FAILED: another package test holds the lock"; exit 1; }
    cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log"; exit 1; }
    deb=$(ls "$work"/package/ovra_*.deb)
    check "dpkg -i installs the package" dpkg -i "$deb"
    for file in "/usr/lib/ovra/OVRA(ZIRUZAVUVU)" /usr/lib/ovra/B2Xlib.so /usr/lib/ovra/B2Xlib_ene.so \
                /usr/lib/ovra/ITECCTdll.so /usr/lib/ovra/KvsUpx /usr/lib/ovra/QUELTVGAOVRAchs.lang \
                /usr/bin/ovra /usr/lib/udev/rules.d/70-ovra.rules /usr/share/applications/ovra.desktop \
                /etc/xdg/autostart/ovra-lumiserv.desktop /usr/share/icons/hicolor/256x256/apps/ovra.png; do
        check "the package installed $file" test -e "$file"
    done
    check "the package's launcher starts /usr/lib/ovra" \
        test "$(exec_path /usr/share/applications/ovra.desktop)" = "/usr/lib/ovra/OVRA(ZIRUZAVUVU)"
    check "the package's log-on start starts /usr/lib/ovra/lumiserv" \
        test "$(exec_path /etc/xdg/autostart/ovra-lumiserv.desktop)" = "/usr/lib/ovra/lumiserv"
    installed=$(dpkg -L ovra | sort)
    check "dpkg -r removes the package" dpkg -r ovra
    left=$(for f in $installed; do [ -f "$f" ] || [ -L "$f" ] && echo "$f"; done)
    check "only the edited-by-admins log-on entry stays after dpkg -r" \
        test "$left" = "/etc/xdg/autostart/ovra-lumiserv.desktop"
    check "dpkg -P purges it" dpkg -P ovra
    check "nothing of the package is left" test ! -e /etc/xdg/autostart/ovra-lumiserv.desktop -a ! -e /usr/lib/ovra
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
