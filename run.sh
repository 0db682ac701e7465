#!/usr/bin/env bash
# Sets up, builds and starts the desktop program.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
corvell_setup
corvell_build build
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found (DISPLAY is not set): use the command-line exporter, build/bin/corvell-export --help" >&2
  exit 1
fi
exec build/bin/corvell "$@"
