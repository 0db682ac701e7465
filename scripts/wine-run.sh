#!/usr/bin/env bash
# Runs a Windows program under wine (its 64-bit loader) with the build's private wine prefix: CTest's emulator for
# the x86_64 cross build. WINEPREFIX may be set by the caller (scripts/test-windows.sh does).
set -euo pipefail
if [[ -z ${WINEPREFIX:-} ]]; then
  program_dir=$(cd "$(dirname "$1")" && pwd)
  WINEPREFIX="$(dirname "$program_dir")/wineprefix"
  export WINEPREFIX
fi
export WINEDEBUG=${WINEDEBUG:--all}
exec wine "$@"
