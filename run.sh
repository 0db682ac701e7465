#!/usr/bin/env bash
# Sets up, builds and starts the desktop program. Without a display only the command-line
# exporter is built.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
corvell_setup
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  no_display="no display: building the command-line exporter only; the desktop program needs a display"
  echo "$no_display" >&2
  corvell_target=corvell-export corvell_build build
  echo "$no_display" >&2
  exit 1
fi
corvell_build build
exec build/bin/corvell
