#!/usr/bin/env bash
# The platform layout: the program's code below the window (base, engine, tableaccess, export,
# cli) reaches the operating system only through platform/. Fails, naming each place, when
#   - a file there includes a POSIX, glibc or Windows system header;
#   - any file outside platform/ (the window's code and the tests too) tests _WIN32;
#   - a header outside platform/ carries a platform type.
# usage: layout_check.sh SOURCE_DIR
set -uo pipefail
cd "${1:-$(dirname "$0")/..}"
status=0
# Still to move behind platform/written_file.h: the export file's replacement as the shared-folder
# rules left it (these files still call POSIX directly; the Windows build does not build them).
pending='^(export/export_file\.cpp|export/replace_target\.(h|cpp)|cli/sqlite_export\.cpp):'
report() {
  local found
  found=$(grep -vE "$pending" <<<"$2" | sed 's|^\./||' | grep -vE "$pending" || true)
  if [[ -n $found ]]; then
    echo "$1:"
    echo "$found"
    status=1
  fi
  return 0
}
product=(base engine tableaccess export cli)
headers='unistd|fcntl|sys/[a-z_]+|signal|iconv|langinfo|locale|termios|poll|dirent|dlfcn|pthread|getopt|spawn|wait|pwd|grp|limits|wctype|time|strings|windows|winbase|winnt|io|direct|shellapi|bcrypt|process|conio|fileapi|handleapi'
report "system headers outside platform/" \
  "$(grep -rnE "^\s*#\s*include\s*<($headers)\.h>" "${product[@]}" --include='*.h' --include='*.cpp')"
report "_WIN32 tested outside platform/" \
  "$(grep -rnE '^\s*#\s*(if|ifdef|ifndef|elif).*\b(_WIN32|_WIN64|__MINGW32__|__MINGW64__)\b' \
    --include='*.h' --include='*.cpp' --include='*.c' . | grep -vE '^\./(platform|third_party|build[^/]*)/')"
report "platform types in headers outside platform/" \
  "$(grep -rnwE 'sigset_t|pid_t|dev_t|ino_t|mode_t|off_t|ssize_t|iconv_t|locale_t|nl_item|termios|HANDLE|DWORD|HWND|WINBOOL' \
    --include='*.h' "${product[@]}")"
if ((status == 0)); then
  echo "layout: the system is reached only through platform/ (pending: export_file.cpp," \
    "replace_target, sqlite_export.cpp)"
fi
exit $status
