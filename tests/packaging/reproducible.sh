#!/usr/bin/env bash
# Two builds of the same commit in two folders give the same packages, byte for byte: the
# Debian package (scripts/package.sh) and the win64 programs, zip, symbols zip and installer
# (scripts/package-windows.sh). Each folder is a clone of the checkout's last commit (uncommitted
# changes are not part of it). It builds everything twice, so it is run by hand before a release,
# not by ./test.sh or .ci/run. The first build may take what ccache holds; the second compiles every file anew
# (CCACHE_RECACHE: through ccache, which writes the same relative file names into the debug data
# as in the first build, but without its stored results), so that the comparison also covers
# the compiler's output.
#
#   tests/packaging/reproducible.sh [WORK_DIR]      (default: build-reproducible/)
#
# Exit code 0 when every file is the same and lintian --pedantic says nothing of the release
# package, 1 otherwise (each differing file named, with its first differing bytes).
set -euo pipefail
source_dir=$(realpath "$(dirname "$0")/../..")
work=$(realpath -m "${1:-$source_dir/build-reproducible}")
rm -rf "$work"
mkdir -p "$work"
commit=$(git -C "$source_dir" rev-parse HEAD)

build() {
  local dir=$1
  git clone -q --shared --no-checkout "$source_dir" "$dir/src"
  git -C "$dir/src" checkout -q --detach "$commit"
  mkdir -p "$dir/out"
  (cd "$dir/src" && scripts/package.sh "$dir/out" >"$dir/package.log" 2>&1) ||
    { tail -20 "$dir/package.log" >&2; return 1; }
  (cd "$dir/src" &&
    cmake -S . -B build-windows-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=Release -DCORVELL_BUILD_BENCH=OFF -DCORVELL_BUILD_TESTS=OFF &&
    cmake --build build-windows-x86_64 -j "$(nproc)" --target corvell corvell-export &&
    mkdir -p "$dir/out/exe" && cp build-windows-x86_64/bin/*.exe "$dir/out/exe/" &&
    scripts/package-windows.sh build-windows-x86_64/bin win64 "$dir/out") \
    >"$dir/windows.log" 2>&1 || { tail -20 "$dir/windows.log" >&2; return 1; }
}

echo "building commit $commit in $work/one and $work/two"
build "$work/one"
CCACHE_RECACHE=1 build "$work/two"

status=0
while read -r file; do
  if cmp -s "$work/one/out/$file" "$work/two/out/$file"; then
    echo "same: $file ($(stat -c %s "$work/one/out/$file") bytes)"
  else
    echo "DIFFERENT: $file" >&2
    cmp -l "$work/one/out/$file" "$work/two/out/$file" 2>&1 | head -5 >&2 || true
    status=1
  fi
done < <(cd "$work/one/out" && find . -type f -printf '%P\n' | LC_ALL=C sort)
for pattern in "corvell_*_amd64.deb" "corvell-*-win64.zip" "corvell-*-win64-symbols.zip" \
  "corvell-*-win64.msi" "exe/corvell.exe" "exe/corvell-export.exe"; do
  if ! compgen -G "$work/one/out/$pattern" >/dev/null; then
    echo "MISSING: $pattern was not made" >&2
    status=1
  fi
done
# The release package as scripts/package.sh makes it (hardened): lintian has nothing to say.
for deb in "$work"/one/out/*.deb; do
  tags=$(lintian --pedantic -I --tag-display-limit 0 "$deb" 2>/dev/null | grep -E '^[A-Z]: ' || true)
  if [[ -n $tags ]]; then
    echo "lintian --pedantic on $(basename "$deb"):" >&2
    echo "$tags" >&2
    status=1
  fi
done
if ((status == 0)); then rm -rf "$work"; fi
exit $status
