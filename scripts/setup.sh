#!/usr/bin/env bash
# Installs the Debian packages that building and testing Corvell need, only when missing.
# Sourced by run.sh and test.sh.
set -euo pipefail

corvell_packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  pxlib-dev
  libsqlite3-dev
  sqlite3
  strace
  xvfb
  xdotool
  qt6-base-dev libgl-dev fonts-dejavu-core
  locales
  python3
  python3-pandas
  libreoffice-calc-nogui
)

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
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    if [[ $(id -u) -eq 0 ]] && command -v locale-gen >/dev/null; then
      sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen 2>/dev/null || true
      grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
      locale-gen >/dev/null || echo "note: could not generate de_DE.UTF-8; tests that need it skip"
    fi
  fi
  # A locale whose date pattern holds literal text outside the ANSI code page.
  if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
    if [[ $(id -u) -eq 0 ]] && command -v locale-gen >/dev/null; then
      sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen 2>/dev/null || true
      grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'ja_JP.UTF-8 UTF-8' >> /etc/locale.gen
      locale-gen >/dev/null || echo "note: could not generate ja_JP.UTF-8; tests that need it skip"
    fi
  fi
}

corvell_build() {
  local build_dir=$1
  shift
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$build_dir" -j "$(nproc)"
}
