#!/usr/bin/env bash
# The platform layout: the program's code (base, engine, tableaccess, export, writers, cli, the
# window's logic and its two views) reaches the operating system only through platform/; the
# window's Windows API view (ui/win32/) takes the system's declarations from
# platform/windows/window_api.h. Fails, naming each place, when
#   - a file there includes a POSIX, glibc or Windows system header;
#   - any file outside platform/ (the window's code and the tests too) tests _WIN32;
#   - a header outside platform/ and the Windows API view carries a platform type.
# usage: layout_check.sh SOURCE_DIR
set -uo pipefail
cd "${1:-$(dirname "$0")/..}"
status=0
report() {
  local found
  found=$(sed 's|^\./||' <<<"$2")
  if [[ -n $found ]]; then
    echo "$1:"
    echo "$found"
    status=1
  fi
  return 0
}
product=(base engine tableaccess export writers cli ui)
headers='unistd|fcntl|sys/[a-z_]+|signal|iconv|langinfo|locale|termios|poll|dirent|dlfcn|pthread|getopt|spawn|wait|pwd|grp|limits|wctype|time|strings|windows|winbase|winnt|io|direct|shellapi|bcrypt|process|conio|fileapi|handleapi'
report "system headers outside platform/" \
  "$(grep -rnE "^\s*#\s*include\s*<($headers)\.h>" "${product[@]}" --include='*.h' --include='*.cpp')"
report "_WIN32 tested outside platform/" \
  "$(grep -rnE '^\s*#\s*(if|ifdef|ifndef|elif).*\b(_WIN32|_WIN64|__MINGW32__|__MINGW64__)\b' \
    --include='*.h' --include='*.cpp' --include='*.c' . | grep -vE '^\./(platform|third_party|build[^/]*)/')"
report "platform types in headers outside platform/" \
  "$(grep -rnwE 'sigset_t|pid_t|dev_t|ino_t|mode_t|off_t|ssize_t|iconv_t|locale_t|nl_item|termios|HANDLE|DWORD|HWND|WINBOOL' \
    --include='*.h' "${product[@]}" | grep -v '^ui/win32/')"
if ((status == 0)); then
  echo "layout: the system is reached only through platform/"
fi
exit $status
