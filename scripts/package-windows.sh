#!/usr/bin/env bash
# Makes the Windows zip corvell-VERSION-ARCH.zip (ARCH: win64 or win32) from the programs of the
# Windows build: one folder corvell-VERSION-ARCH/ holding corvell.exe and corvell-export.exe,
# every DLL they need that Windows does not bring (found with objdump in the MinGW-w64 run-time
# folders), README.txt, LICENSE.txt and CHANGELOG.txt with CR LF line ends. Then, when wine is
# installed, the unpacked zip's corvell-export.exe --version runs in a fresh wine prefix, so that
# a missing DLL shows here and not on a user's machine.
#
#   scripts/package-windows.sh BIN_DIR win64|win32 [OUT_DIR]
#
# BIN_DIR is the folder the Windows build leaves the .exe files in. OUT_DIR defaults to the
# project's folder. VERSION is the project's, read from the top-level CMakeLists.txt.
set -euo pipefail

if [[ $# -lt 2 || ! $2 =~ ^win(64|32)$ ]]; then
  echo "usage: scripts/package-windows.sh BIN_DIR win64|win32 [OUT_DIR]" >&2
  exit 2
fi
bin_dir=$(realpath "$1")
arch=$2
source_dir=$(realpath "$(dirname "$0")/..")
out_dir=$(realpath "${3:-$source_dir}")

version=$(sed -n 's/^project(Corvell VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[[ -n $version ]] || { echo "package-windows.sh: no version in CMakeLists.txt" >&2; exit 1; }
case $arch in
  win64) triplet=x86_64-w64-mingw32 ;;
  win32) triplet=i686-w64-mingw32 ;;
esac
objdump=$triplet-objdump
# Where MinGW-w64 keeps the run-time DLLs that programs it builds may need.
dll_dirs=("/usr/lib/gcc/$triplet/"*-posix "/usr/$triplet/lib" "/usr/$triplet/bin")
# What Windows itself brings: the DLLs that wine carries in place of Windows' own.
windows_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

name=corvell-$version-$arch
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folder=$work/$name
mkdir -p "$folder"

for exe in corvell.exe corvell-export.exe; do
  [[ -f $bin_dir/$exe ]] || { echo "package-windows.sh: $bin_dir/$exe is missing" >&2; exit 1; }
  cp "$bin_dir/$exe" "$folder/"
done

# The DLLs the programs import, and the DLLs those import, that Windows does not have.
is_windows_dll() {
  local lower=${1,,}
  [[ -e $windows_dlls/$lower || $lower == api-ms-win-* || $lower == ext-ms-* ]]
}
find_dll() {
  local dir
  for dir in "${dll_dirs[@]}" "$bin_dir"; do
    if [[ -f $dir/$1 ]]; then
      echo "$dir/$1"
      return 0
    fi
  done
  return 1
}
pending=("$folder/corvell.exe" "$folder/corvell-export.exe")
while ((${#pending[@]})); do
  file=${pending[0]}
  pending=("${pending[@]:1}")
  while read -r dll; do
    [[ -e $folder/$dll ]] && continue
    if path=$(find_dll "$dll"); then
      cp "$path" "$folder/$dll"
      "$triplet-strip" --strip-debug "$folder/$dll"  # the run-time DLLs come with debug data
      pending+=("$folder/$dll")
    elif ! is_windows_dll "$dll"; then
      echo "package-windows.sh: $(basename "$file") needs $dll, which is neither Windows' own" \
        "nor found in ${dll_dirs[*]}" >&2
      exit 1
    fi
  done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done

# Texts with CR LF, as Windows' editors expect.
to_crlf() { sed 's/\r$//; s/$/\r/' "$1" > "$2"; }
to_crlf "$source_dir/README.md" "$folder/README.txt"
to_crlf "$source_dir/LICENSE" "$folder/LICENSE.txt"
to_crlf "$source_dir/CHANGELOG.md" "$folder/CHANGELOG.txt"

zip_path=$out_dir/$name.zip
rm -f "$zip_path"
mkdir -p "$out_dir"
# Fixed times and no extra attributes: the same programs give the same zip.
find "$folder" -exec touch -d "@${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || date +%s)}" {} +
(cd "$work" && zip -q -X -r "$zip_path" "$name")
echo "$zip_path"

if command -v wine >/dev/null && [[ $arch == win64 || -n ${CORVELL_WINE32:-} ]]; then
  check=$work/check
  mkdir -p "$check/prefix"
  (cd "$check" && unzip -q "$zip_path")
  if ! out=$(cd "$check/$name" && WINEPREFIX=$check/prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
    wine ./corvell-export.exe --version 2>"$check/stderr"); then
    echo "package-windows.sh: the unpacked corvell-export.exe --version failed in a fresh wine prefix:" >&2
    cat "$check/stderr" >&2
    WINEPREFIX=$check/prefix wineserver -k 2>/dev/null || true
    exit 1
  fi
  # wine's server goes on writing into the prefix for a moment: let it end before the clean-up.
  WINEPREFIX=$check/prefix wineserver -w
  echo "wine, fresh prefix: ${out%$'\r'}"
fi
