#!/usr/bin/env bash
# Installs the Debian packages that building and testing Corvell need, only when missing.
# Sourced by run.sh and test.sh.
set -euo pipefail

# What building and running need (the sqlite3 shell for looking at an exported database).
corvell_packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  pxlib-dev
  libsqlite3-dev
  sqlite3
  qt6-base-dev libgl-dev libxcb1-dev fonts-dejavu-core
)

# What making the Debian package needs besides building (CPack finds the programs' libraries
# with file and dpkg-shlibdeps); scripts/package.sh and test.sh pass them to corvell_setup.
# shellcheck disable=SC2034
corvell_package_packages=(
  file
  dpkg-dev
)

# What only the tests and benchmarks use; test.sh passes them to corvell_setup (with the
# packaging ones: the package's test builds it). The package and desktop-integration tests check
# with lintian, desktop-file-validate, update-mime-database, gio and man; the Windows window's
# sources are compile-checked with mingw-w64.
# shellcheck disable=SC2034
corvell_test_packages=(
  "${corvell_package_packages[@]}"
  lintian
  desktop-file-utils
  shared-mime-info
  libglib2.0-bin
  man-db
  git
  g++-mingw-w64-x86-64-posix
  strace
  xvfb
  xdotool
  locales
  python3
  python3-pandas
  libreoffice-calc-nogui
)

# What only the Windows cross build and its tests under wine use (scripts/build-windows.sh); the
# window test gives letters keys of their own with xmodmap (x11-xserver-utils).
# shellcheck disable=SC2034
corvell_windows_packages=(
  g++-mingw-w64-x86-64-posix
  g++-mingw-w64-i686-posix
  binutils-mingw-w64-x86-64
  binutils-mingw-w64-i686
  wine
  wine64
  python3
  xvfb
  xdotool
  x11-xserver-utils
  zip
  unzip
)

# Adds deb-src lines for the suites the machine already uses, only when there are none, so that
# `apt-get source` works (scripts/update-sqlite-amalgamation.sh).
corvell_enable_deb_src() {
  if grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  local out=/etc/apt/sources.list.d/corvell-deb-src.sources
  if compgen -G '/etc/apt/sources.list.d/*.sources' >/dev/null; then
    cat /etc/apt/sources.list.d/*.sources | sed 's/^Types:.*/Types: deb-src/' |
      "${sudo[@]}" tee "$out" >/dev/null
  fi
  if [[ -f /etc/apt/sources.list ]]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list |
      "${sudo[@]}" tee /etc/apt/sources.list.d/corvell-deb-src.list >/dev/null
  fi
  "${sudo[@]}" apt-get update >/dev/null
}

# Generates the locale NAME.UTF-8 (NAME as de_DE) when it is missing and root may run locale-gen.
corvell_locale() {
  local name=$1
  if ! locale -a 2>/dev/null | grep -qi "^$name\.utf-\?8\$"; then
    if [[ $(id -u) -eq 0 ]] && command -v locale-gen >/dev/null; then
      sed -i "s/^# *\($name.UTF-8 UTF-8\)/\1/" /etc/locale.gen 2>/dev/null || true
      grep -q "^$name.UTF-8 UTF-8" /etc/locale.gen 2>/dev/null || echo "$name.UTF-8 UTF-8" >> /etc/locale.gen
      locale-gen >/dev/null || echo "note: could not generate $name.UTF-8; tests that need it skip"
    fi
  fi
}

corvell_setup() {
  local missing=()
  local p
  for p in "${corvell_packages[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=()
    if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update
    "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
  fi
  # A locale with a comma as decimal separator, for the tests that need a real one.
  corvell_locale de_DE
  # A locale whose date pattern holds literal text outside the ANSI code page.
  corvell_locale ja_JP
}

# Configures BUILD_DIR (further arguments go to cmake) and builds it: every target, or only
# $corvell_target when that is set.
corvell_build() {
  local build_dir=$1
  shift
  local only=()
  if [[ -n ${corvell_target:-} ]]; then only=(--target "$corvell_target"); fi
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$build_dir" -j "$(nproc)" "${only[@]}"
}
