#!/usr/bin/env bash
# Installs what is missing, builds the programs and libraries (not the tests),
# and starts the system: on a supported device when one is attached and this
# user may open it, otherwise on simulated devices (devsim). With no display it
# runs under a virtual one and prints the path of a screenshot.
#
#   ./run.sh                     start the system
#   ./run.sh --install [PREFIX]  install into PREFIX (default ~/.local)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

install_prefix=
case "${1:-}" in
  --install) install_prefix=${2:-$HOME/.local} ;;
  "") ;;
  -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "run.sh: unknown option '$1' (try --help)" >&2; exit 2 ;;
esac

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target ovra_programs

if [ -z "$install_prefix" ]; then
  exec scripts/start-system.sh build/default/bin build/run
fi
exec scripts/install-system.sh build/default "$install_prefix"
