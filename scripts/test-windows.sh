#!/usr/bin/env bash
# Runs the x86_64 Windows build's tests under wine through CTest (build it first with
# scripts/build-windows.sh x86_64). A private wine prefix lives in the build folder; its server
# and background services are started first and kept for the run, so that each test does not
# pay wine's start-up and CTest does not wait on pipes the services inherited. Further arguments
# go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-windows-x86_64
if [[ ! -f $build/CTestTestfile.cmake ]]; then
  echo "scripts/test-windows.sh: build $build first (scripts/build-windows.sh x86_64)" >&2
  exit 2
fi
export WINEPREFIX=$PWD/$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
wineboot </dev/null >/dev/null 2>&1
# The user's date and time settings of the C locale, so that exports equal those of the Linux
# program run with LC_ALL=C.
international='HKCU\Control Panel\International'
for setting in "sShortDate MM/dd/yy" "sTimeFormat HH:mm:ss" "sDecimal ." "s1159 AM" "s2359 PM"; do
  wine reg add "$international" /v "${setting%% *}" /d "${setting#* }" /f </dev/null >/dev/null 2>&1
done
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
