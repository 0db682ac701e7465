#!/usr/bin/env bash
# Checks that every C and C++ file of the i686 build is compiled with -msse2 -mfpmath=sse: the
# x87 unit quietens a signalling NaN when it loads one, so a stored NaN would read back changed.
# And that both programs are large-address-aware (up to 4 GiB on 64-bit Windows, not 2).
# usage: check-i686-options.sh BUILD_DIR
set -euo pipefail
build=${1:-build-windows-i686}
commands=$build/compile_commands.json
if [[ ! -f $commands ]]; then
  echo "check-i686-options: $commands is missing (build with scripts/build-windows.sh i686)" >&2
  exit 2
fi
python3 - "$commands" <<'PY'
import json, sys
entries = json.load(open(sys.argv[1]))
bad = [e["file"] for e in entries
       if not all(flag in e["command"].split() for flag in ("-msse2", "-mfpmath=sse"))]
for name in bad:
    print("without -msse2 -mfpmath=sse:", name)
print(f"{len(entries) - len(bad)} of {len(entries)} files compiled with -msse2 -mfpmath=sse")
sys.exit(1 if bad or not entries else 0)
PY
for exe in corvell.exe corvell-export.exe; do
  # The whole header read first: grep -q would end the pipe early and objdump's broken pipe fail it.
  header=$(i686-w64-mingw32-objdump -p "$build/bin/$exe")
  if ! grep -q "^\s*large address aware" <<<"$header"; then
    echo "check-i686-options: $build/bin/$exe is not large-address-aware" >&2
    exit 1
  fi
  echo "$exe: large-address-aware"
done
