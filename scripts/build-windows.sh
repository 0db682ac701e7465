#!/usr/bin/env bash
# Cross-builds corvell-export.exe, the window corvell.exe and their tests for Windows with
# Debian's mingw-w64 compilers: scripts/build-windows.sh x86_64|i686 builds into
# build-windows-ARCH/, the programs in build-windows-ARCH/bin/. With CORVELL_NATIVE_EXPORT naming
# the Linux build's corvell-export, the x86_64 tests also compare every shared table's exports
# with it and drive the window under wine (with the fixture writer beside it).
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-}
case $arch in
  x86_64 | i686) ;;
  *)
    echo "usage: scripts/build-windows.sh x86_64|i686" >&2
    exit 2
    ;;
esac
source scripts/setup.sh
corvell_setup "${corvell_windows_packages[@]}"
build=build-windows-$arch
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-mingw-$arch.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCORVELL_BUILD_GUI=ON -DCORVELL_BUILD_BENCH=OFF \
  -DCORVELL_BUILD_TESTS=ON ${CORVELL_NATIVE_EXPORT:+-DCORVELL_NATIVE_EXPORT="$CORVELL_NATIVE_EXPORT"}
cmake --build "$build" -j "$(nproc)"
echo "Built $build/bin/corvell-export.exe"
