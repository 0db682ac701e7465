#!/usr/bin/env bash
# Compiles the Windows window's sources with the mingw-w64 compiler (syntax and warnings, no
# linking) and its resource script with windres: the check that holds until the whole program is
# built for Windows. Usage: scripts/check-win32-view.sh [work folder]
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=${CORVELL_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
windres=${CORVELL_MINGW_WINDRES:-x86_64-w64-mingw32-windres}
work=${1:-$(mktemp -d)}
mkdir -p "$work"
flags=(-std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror -fsyntax-only
       -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX -I. -Iui/win32)
for source in ui/win32/*.cpp ui/logic/gauge_model.cpp ui/logic/main_window_logic.cpp \
              ui/logic/password_entry.cpp ui/logic/error_text.cpp; do
  "$cxx" "${flags[@]}" "$source"
done
IFS=. read -r major minor patch < <(sed -n 's/^project(Corvell VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
sed -e "s|@CORVELL_ICON@|$PWD/ui/win32/corvell.ico|" -e "s|@PROJECT_VERSION_MAJOR@|$major|g" \
    -e "s|@PROJECT_VERSION_MINOR@|$minor|g" -e "s|@PROJECT_VERSION_PATCH@|$patch|g" \
    -e "s|@PROJECT_VERSION@|$major.$minor.$patch|g" ui/win32/corvell.rc.in > "$work/corvell.rc"
"$windres" -Iui/win32 "$work/corvell.rc" -O coff -o "$work/corvell_res.o"
echo "Windows window: sources and resources compile"
