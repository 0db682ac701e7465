#!/usr/bin/env bash
# Makes the Windows packages of the programs of a Windows build, in OUT_DIR:
#
#   corvell-VERSION-ARCH.zip          one folder corvell-VERSION-ARCH/ holding corvell.exe and
#                                     corvell-export.exe, every DLL they need that Windows does
#                                     not bring (found with objdump in the MinGW-w64 run-time
#                                     folders), README.txt (for Windows users), LICENSE.txt,
#                                     THIRD-PARTY.txt and CHANGELOG.txt with CR LF line ends
#   corvell-VERSION-ARCH.msi          the installer of the same files (packaging/windows/
#                                     corvell.wxs.in, compiled by wixl; the PATH entry added with
#                                     msibuild)
#   corvell-VERSION-ARCH-symbols.zip  the programs' debug data (.debug files), which the shipped
#                                     programs leave out and name in their .gnu_debuglink
#
# Every file time is SOURCE_DATE_EPOCH (default: the time of the source checkout's last commit),
# so that the same build gives the same zips; the installer's codes are derived from the version
# and the files. Then, when wine is installed, the unpacked zip's corvell-export.exe --version
# runs in a fresh wine prefix, so that a missing DLL shows here and not on a user's machine.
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
  win64)
    triplet=x86_64-w64-mingw32
    msi_arch=x64
    program_files=ProgramFiles64Folder
    # Never to change: the installer of every version of 64-bit Corvell carries it.
    upgrade_code=83F568BF-79F5-4571-AF4B-DE95CD3E1172
    ;;
  win32)
    triplet=i686-w64-mingw32
    msi_arch=x86
    program_files=ProgramFilesFolder
    upgrade_code=EF1B947C-FA99-4472-B410-AF87F0D404BE
    ;;
esac
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH
# Zip stores local times: the same ones everywhere.
export TZ=UTC
# Debian's own Python, whose olefile module (python3-olefile) writes the installer's summary.
debian_python=/usr/bin/python3
[[ -x $debian_python ]] || debian_python=python3
objdump=$triplet-objdump
objcopy=$triplet-objcopy
strip=$triplet-strip
# Where MinGW-w64 keeps the run-time DLLs that programs it builds may need.
dll_dirs=("/usr/lib/gcc/$triplet/"*-posix "/usr/$triplet/lib" "/usr/$triplet/bin")
# What Windows itself brings: the DLLs that wine carries in place of Windows' own.
windows_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

name=corvell-$version-$arch
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folder=$work/$name
symbols=$work/symbols/$name-symbols
mkdir -p "$folder" "$symbols"

# The programs without their debug data and symbol table, which go into NAME.exe.debug beside
# them in the symbols zip (a debugger finds it by the name and checksum in the program's
# .gnu_debuglink).
for exe in corvell.exe corvell-export.exe; do
  [[ -f $bin_dir/$exe ]] || { echo "package-windows.sh: $bin_dir/$exe is missing" >&2; exit 1; }
  "$objcopy" --only-keep-debug "$bin_dir/$exe" "$symbols/$exe.debug"
  "$strip" --strip-all --remove-section=.gnu_debuglink -o "$folder/$exe" "$bin_dir/$exe"
  "$objcopy" --add-gnu-debuglink="$symbols/$exe.debug" "$folder/$exe"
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
      "$strip" --strip-debug -o "$folder/$dll" "$path"  # the run-time DLLs come with debug data
      pending+=("$folder/$dll")
    elif ! is_windows_dll "$dll"; then
      echo "package-windows.sh: $(basename "$file") needs $dll, which is neither Windows' own" \
        "nor found in ${dll_dirs[*]}" >&2
      exit 1
    fi
  done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done

# Texts with CR LF, as Windows' editors expect; the README for Windows users shares its common
# parts with README.md.
to_crlf() { sed 's/\r$//; s/$/\r/' "$1" > "$2"; }
python3 "$source_dir/packaging/windows/readme.py" "$source_dir" "$version" "$arch" \
  "$folder/README.txt"
to_crlf "$source_dir/LICENSE" "$folder/LICENSE.txt"
to_crlf "$source_dir/packaging/windows/THIRD-PARTY.txt" "$folder/THIRD-PARTY.txt"
to_crlf "$source_dir/CHANGELOG.md" "$folder/CHANGELOG.txt"

# A zip of FOLDER (below the work folder) that depends on nothing but the files' bytes: fixed
# times and modes, names in one order, no extra attributes.
make_zip() {
  local top=$1 zip_path=$2
  find "$top" -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
  find "$top" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  rm -f "$zip_path"
  (cd "$(dirname "$top")" && find "$(basename "$top")" | LC_ALL=C sort |
    zip -q -X -@ "$zip_path")
}
mkdir -p "$out_dir"
zip_path=$out_dir/$name.zip
make_zip "$folder" "$zip_path"
make_zip "$symbols" "$out_dir/$name-symbols.zip"
echo "$zip_path"
echo "$out_dir/$name-symbols.zip"

# The installer. Its codes are derived, not drawn: the product code from the version (a new
# version is a new product, which the UpgradeCode lets replace the old one), the package code
# from every file's bytes, each component's from its file's name (the same file keeps its
# component from version to version).
guid() { python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.NAMESPACE_URL, sys.argv[1])).upper())' "$1"; }
content=$(cd "$folder" && find . -type f | LC_ALL=C sort | xargs sha256sum | sha256sum | cut -c1-64)
package_code=$(guid "corvell:$arch:package:$version:$content")
components=""
refs=""
index=0
while read -r file; do
  index=$((index + 1))
  id="file$index"
  component="    <Component Id=\"$id\" Guid=\"$(guid "corvell:$arch:component:$file")\">"
  component+=$'\n'"      <File Id=\"$id\" Name=\"$file\" Source=\"$name/$file\" KeyPath=\"yes\"/>"
  if [[ $file == corvell.exe ]]; then
    component+=$'\n'"      <Shortcut Id=\"StartMenuShortcut\" Directory=\"ProgramMenuFolder\" Name=\"Corvell\""
    component+=" Description=\"Export Paradox tables to text files, exactly\" Target=\"[#$id]\""
    component+=" WorkingDirectory=\"INSTALLDIR\"/>"
  fi
  if [[ $file == corvell-export.exe ]]; then
    path_component=$id
  fi
  component+=$'\n'"    </Component>"
  components+="$component"$'\n'
  refs+="      <ComponentRef Id=\"$id\"/>"$'\n'
done < <(cd "$folder" && find . -type f -printf '%P\n' | LC_ALL=C sort)
icon=$(find "$source_dir" -name corvell.ico -not -path "$source_dir/build*" -print -quit)
[[ -n $icon ]] || { echo "package-windows.sh: the window's icon corvell.ico is missing" >&2; exit 1; }
# wixl takes the files' paths relative to the folder it runs in.
cp "$icon" "$work/corvell.ico"
wxs=$work/corvell.wxs
COMPONENTS=$components COMPONENT_REFS=$refs python3 - "$source_dir/packaging/windows/corvell.wxs.in" "$wxs" \
  "PRODUCT_CODE=$(guid "corvell:$arch:product:$version")" "UPGRADE_CODE=$upgrade_code" \
  "PACKAGE_CODE=$package_code" "VERSION=$version" \
  "ARCH=$arch" "PROGRAM_FILES=$program_files" <<'EOF'
import os, sys
template, output, *pairs = sys.argv[1:]
values = dict(pair.split("=", 1) for pair in pairs)
values["COMPONENTS"] = os.environ["COMPONENTS"].rstrip("\n")
values["COMPONENT_REFS"] = os.environ["COMPONENT_REFS"].rstrip("\n")
with open(template, encoding="utf-8") as f:
    text = f.read()
for key, value in values.items():
    text = text.replace(f"@{key}@", value)
with open(output, "w", encoding="utf-8") as f:
    f.write(text)
EOF
msi=$out_dir/$name.msi
rm -f "$msi"
(cd "$work" && wixl -a "$msi_arch" -o "$msi" corvell.wxs)
# The folder at the end of the system's PATH while Corvell is installed ("=-*": set on install,
# removed on uninstall, the machine's variable; "[~];" appends to what is there).
msibuild "$msi" -q "CREATE TABLE \`Environment\` (\`Environment\` CHAR(72) NOT NULL,
    \`Name\` CHAR(255) NOT NULL LOCALIZABLE, \`Value\` CHAR(255) LOCALIZABLE,
    \`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`Environment\`)"
msibuild "$msi" -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`)
    VALUES ('CorvellPath', '=-*PATH', '[~];[INSTALLDIR]', '$path_component')"
msibuild "$msi" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`)
    VALUES ('RemoveEnvironmentStrings', 3300)"
msibuild "$msi" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`)
    VALUES ('WriteEnvironmentStrings', 5200)"
# The package code and the times wixl drew: the ones of these files.
"$debian_python" "$source_dir/packaging/windows/msi_summary.py" "$msi" "$package_code" \
  "$SOURCE_DATE_EPOCH"
echo "$msi"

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
