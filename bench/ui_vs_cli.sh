#!/usr/bin/env bash
# Times an export of a generated table through the desktop window, under Xvfb, against the
# command-line exporter on the same table, and checks that both write the same bytes.
#
#   bench/ui_vs_cli.sh [BUILD_DIR] [RECORDS] [RUNS]      defaults: build 100000 3
#
# The window is driven from outside as a user would drive it, with xdotool: a click into the
# window, File > Open, the table's full path typed into the dialog, Return; then, once the export
# file is complete, File > Exit. The window's time runs from just before the Return key is sent to
# the export file being complete (no temporary file left, INVENT.TXT there); the command line's
# is the whole process's wall time. Best of RUNS each. The bar: the window takes no more than
# 1.5 times the command line. Needs a build with the GUI and the tests (for make_fixture),
# xvfb-run and xdotool.
set -euo pipefail

if [[ ${1:-} == --inner ]]; then
  shift
  build=$1 work=$2 runs=$3

  # Calls "$@" every 5 ms until it succeeds; fails after $timeout seconds.
  timeout=60
  poll() {
    local deadline=$((${EPOCHREALTIME%.*} + timeout))
    until "$@"; do
      if ((${EPOCHREALTIME%.*} >= deadline)); then return 1; fi
      sleep 0.005
    done
  }
  # The first shown window of process $1 (further search terms after it) in $window.
  shown_window() {
    window=$(xdotool search --onlyvisible --pid "$1" "${@:2}" 2>/dev/null | head -n 1)
    [[ -n $window ]]
  }
  focused() { [[ $(xdotool getwindowfocus 2>/dev/null) == "$1" ]]; }
  no_temp_file() { ! compgen -G "$work/.INVENT.TXT.tmp*" >/dev/null; }
  complete() { [[ -e $work/INVENT.TXT ]] && no_temp_file; }
  alive() { kill -0 "$1" 2>/dev/null; }
  fail() {
    echo "FAIL: $*" >&2
    if [[ -n ${pid:-} ]] && alive "$pid"; then kill -KILL "$pid"; fi
    exit 1
  }
  # A click into the window below its menu bar: with no window manager the window has the
  # keyboard only after it.
  click_into() {
    xdotool mousemove --window "$1" 40 100 click 1
    poll focused "$1" || fail "the window did not take the keyboard"
  }

  best_cli=999999 best_window=999999
  for ((i = 1; i <= runs; i++)); do
    rm -f "$work/cli/INVENT.TXT" "$work/INVENT.TXT"
    start=$EPOCHREALTIME
    (cd "$work/cli" && "$build/bin/corvell-export" --quiet "$work/INVENT.DB" >/dev/null)
    end=$EPOCHREALTIME
    best_cli=$(awk -v a="$best_cli" -v s="$start" -v e="$end" 'BEGIN { t = e - s; print (t < a ? t : a) }')

    (cd "$work" && exec "$build/bin/corvell" 2>"$work/err") &
    pid=$!
    poll shown_window "$pid" || fail "no window: $(cat "$work/err")"
    main=$window
    click_into "$main"
    xdotool key alt+f o
    poll shown_window "$pid" --all --name '^Open$' || fail "no Open dialog"
    poll focused "$window" || fail "the Open dialog did not take the keyboard"
    xdotool type --delay 5 "$work/INVENT.DB"
    start=$EPOCHREALTIME
    xdotool key Return
    poll complete || fail "no complete export file: $(cat "$work/err")"
    end=$EPOCHREALTIME
    took=$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')
    best_window=$(awk -v a="$best_window" -v t="$took" 'BEGIN { print (t < a ? t : a) }')
    if ! cmp -s "$work/cli/INVENT.TXT" "$work/INVENT.TXT"; then
      fail "the window's export file differs from the command line's"
    fi
    click_into "$main"
    xdotool key alt+f x
    poll eval '! alive "$pid"' || fail "File > Exit did not end the program"
    code=0
    wait "$pid" || code=$?
    ((code == 0)) || fail "the program ended with code $code: $(cat "$work/err")"
    pid=
  done
  echo "command line: ${best_cli} s"
  echo "window:       ${best_window} s"
  awk -v w="$best_window" -v c="$best_cli" 'BEGIN {
    r = w / c
    printf "ratio window / command line: %.2f (bar 1.50): %s\n", r, (r <= 1.5 ? "PASS" : "FAIL")
    exit !(r <= 1.5)
  }'
  exit
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
records=${2:-100000}
runs=${3:-3}
for tool in corvell corvell-export make_fixture; do
  if [[ ! -x $build/bin/$tool ]]; then
    echo "missing $build/bin/$tool: build with the GUI and the tests on" >&2
    exit 2
  fi
done
for tool in xvfb-run:xvfb xdotool:xdotool; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    echo "${tool%%:*} is missing (Debian package ${tool#*:})" >&2
    exit 2
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cli"
"$build/bin/make_fixture" --out "$work/INVENT.DB" --records "$records" --seed 1 >/dev/null
echo "table: $records records, $(stat -c %s "$work/INVENT.DB") bytes"
# -noreset: the server stays as it is when its last client (a run, xdotool) goes. The program's
# settings go to the work folder.
XDG_CONFIG_HOME=$work xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  "$0" --inner "$build" "$work" "$runs"
