#!/usr/bin/env bash
# Sets up, builds and runs every test; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
corvell_setup "${corvell_test_packages[@]}"
corvell_build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
