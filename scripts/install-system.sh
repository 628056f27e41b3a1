#!/usr/bin/env bash
# Installs a build into a prefix and says what is left to do by hand: the
# udev rule needs root to take effect.
# Usage: install-system.sh <build folder> <prefix>
set -euo pipefail
build=${1:?usage: install-system.sh BUILD_DIR PREFIX}
prefix=${2:?usage: install-system.sh BUILD_DIR PREFIX}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)

# A prefix of the user's own (~/.local) has no autostart folder that the
# desktop reads: the log-on start goes to the user's one.
case "$prefix/" in
  "$HOME"/*) export OVRA_AUTOSTART_DIR="${XDG_CONFIG_HOME:-$HOME/.config}/autostart" ;;
esac
cmake --install "$build" --prefix "$prefix" >/dev/null

rules="$prefix/lib/udev/rules.d/70-ovra.rules"
echo "Installed into $prefix:"
echo "  programs and libraries  $prefix/lib/ovra/"
echo "  commands                $prefix/bin/ovra, ovractl, ovra-reg"
echo "  launcher                $prefix/share/applications/ovra.desktop"
echo "  log-on start            ${OVRA_AUTOSTART_DIR:-$prefix/etc/xdg/autostart}/ovra-lumiserv.desktop"
case ":$PATH:" in
  *":$prefix/bin:"*) ;;
  *) echo "  ($prefix/bin is not on your PATH: start the program with $prefix/bin/ovra)" ;;
esac
case "$rules" in
  /usr/lib/udev/rules.d/*|/lib/udev/rules.d/*|/etc/udev/rules.d/*)
    echo "To let the device access take effect now:"
    echo "  sudo udevadm control --reload && sudo udevadm trigger" ;;
  *)
    echo "To give yourself access to the devices without root (once):"
    echo "  sudo cp '$rules' /etc/udev/rules.d/"
    echo "  sudo udevadm control --reload && sudo udevadm trigger" ;;
esac
