#!/usr/bin/env bash
# The Windows tests, under Wine, in a fresh prefix of the build folder:
#  1. the fast (virtual-time) test programs, through CTest (its emulator is
#     wine64);
#  2. the serial device on a COM port that is a Linux pseudo-terminal;
#  3. the headless station programming a simulated printer end to end.
# Usage: tools/run-windows-tests.sh [BUILD_DIR]   (default build-windows)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-windows}" && pwd)

export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
# No .NET or HTML engine: nothing here needs them, and Wine would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true' EXIT
started=$(date +%s)
wine64 wineboot --init >/dev/null 2>&1 || true

echo "== Windows tests: fast test programs under Wine"
ctest --test-dir "$build" -L fast --output-on-failure -j "$(nproc)"

if [ -x "$here/tools/run-wine-serial-test.sh" ]; then
  echo "== Windows tests: the serial device on a COM port"
  "$here/tools/run-wine-serial-test.sh" "$build"
fi

echo "== Windows tests: velloquin-cli.exe programs a simulated printer"
run="$build/windows-e2e"
rm -rf "$run" && mkdir -p "$run"
cp "$here/demo/settings.reg" "$run/settings.reg"
out="$run/station.txt"
(cd "$run" &&
  VELLOQUIN_REGISTRY="$(winepath -w "$run/settings.reg")" \
  VELLOQUIN_RECORDS="$(winepath -w "$run/records.sqlite")" \
  VELLOQUIN_BOOT_DIR="$(winepath -w "$here/demo")\\" \
  timeout 300 wine64 "$build/velloquin-cli.exe" --port "1=sim:printers=1,flash_ms=500" \
    --firmware "$(winepath -w "$here/demo/firmware.bot")" --printers 1 --no-color \
    >"$out" 2>&1) || { cat "$out"; echo "the station under Wine failed" >&2; exit 1; }
if ! grep -q -F "*** DONE PROGRAMMING PRINTER ***" "$out" "$run/Zambrix.log" 2>/dev/null; then
  cat "$out"
  echo "the station under Wine did not program its printer" >&2
  exit 1
fi
echo "programmed: $(grep -c -F 'DONE PROGRAMMING' "$run/Zambrix.log" 2>/dev/null || echo 0) printer(s) in the activity log"
echo "== Windows tests passed in $(( $(date +%s) - started )) s"
