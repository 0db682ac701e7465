#!/usr/bin/env bash
# Builds the Debian package corvell_VERSION_amd64.deb: a release build of the programs (no tests,
# no benchmarks) in build-package/, packaged by CPack, copied into OUT_DIR (default: the
# project's folder). Its file times are SOURCE_DATE_EPOCH (default: the last commit's time).
# Install it with: sudo apt install ./corvell_VERSION_amd64.deb
#
#   scripts/package.sh [OUT_DIR]
set -euo pipefail
out_dir=$(realpath "${1:-$(dirname "$0")/..}")
cd "$(dirname "$0")/.."
source scripts/setup.sh
corvell_setup "${corvell_package_packages[@]}"
build_dir=build-package
# Debian's compiler and linker flags for packages, every hardening feature on.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
corvell_build "$build_dir" -DCORVELL_BUILD_TESTS=OFF -DCORVELL_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)"
rm -rf "$build_dir/packages"
# Every file of the package carries the time of the last commit, so that the same sources give
# the same package.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH
cpack --config "$build_dir/CPackConfig.cmake" -B "$PWD/$build_dir/packages"
mkdir -p "$out_dir"
for deb in "$build_dir"/packages/*.deb; do
  cp "$deb" "$out_dir/"
  echo "$out_dir/$(basename "$deb")"
done
