#!/usr/bin/env bash
# Sets up, builds and starts the desktop program. Without a display only the command-line
# exporter is built.
set -euo pipefail
cd "$(dirname "$0")"
no_display="no display: building the command-line exporter only; the desktop program needs a display"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "$no_display" >&2
  source scripts/setup.sh
  corvell_setup
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
  cmake --build build -j "$(nproc)" --target corvell-export
  echo "$no_display" >&2
  exit 1
fi
source scripts/setup.sh
corvell_setup
corvell_build build
exec build/bin/corvell
