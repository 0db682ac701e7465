#!/usr/bin/env bash
# Times an export of a generated table through the desktop window, under Xvfb, against the
# command-line exporter on the same table, and checks that both write the same bytes.
#
#   bench/ui_vs_cli.sh [BUILD_DIR] [RECORDS] [RUNS]      defaults: build 100000 3
#
# The window is driven by CORVELL_UI_AUTOEXPORT (Open with that table, then Exit) and reports
# the run's own time and the time spent in its message passes. Times are whole-process wall
# times, best of RUNS. The bar: the window takes no more than 1.5 times the command line.
# Needs a build with the GUI and the tests (for make_fixture), and xvfb-run.
set -euo pipefail

if [[ ${1:-} == --inner ]]; then
  shift
  build=$1 work=$2 runs=$3
  now() { date +%s.%N; }
  best_cli=999999 best_window=999999 window_report=
  for ((i = 1; i <= runs; i++)); do
    rm -f "$work/cli/INVENT.TXT" "$work/INVENT.TXT"
    start=$(now)
    (cd "$work/cli" && "$build/bin/corvell-export" --quiet "$work/INVENT.DB" >/dev/null)
    end=$(now)
    best_cli=$(awk -v a="$best_cli" -v s="$start" -v e="$end" 'BEGIN { t = e - s; print (t < a ? t : a) }')

    start=$(now)
    report=$(cd "$work" && CORVELL_UI_AUTOEXPORT="$work/INVENT.DB" "$build/bin/corvell" 2>&1 |
             grep '^window export' || true)
    end=$(now)
    took=$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')
    if awk -v t="$took" -v a="$best_window" 'BEGIN { exit !(t < a) }'; then
      best_window=$took window_report=$report
    fi
    if ! cmp -s "$work/cli/INVENT.TXT" "$work/INVENT.TXT"; then
      echo "FAIL: the window's export file differs from the command line's" >&2
      exit 1
    fi
  done
  echo "command line: ${best_cli} s"
  echo "window:       ${best_window} s   (${window_report})"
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
if ! command -v xvfb-run >/dev/null; then
  echo "xvfb-run is missing (Debian package xvfb)" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cli"
"$build/bin/make_fixture" --out "$work/INVENT.DB" --records "$records" --seed 1 >/dev/null
echo "table: $records records, $(stat -c %s "$work/INVENT.DB") bytes"
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" --inner "$build" "$work" "$runs"
