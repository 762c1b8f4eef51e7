#!/usr/bin/env bash
# The Windows tests, under Wine, in a fresh prefix of the build folder:
#  1. the fast (virtual-time) test programs, through CTest (its emulator is
#     wine64);
#  2. Windows' own real-time tests: the serial device on a COM port that is
#     a Linux pseudo-terminal, the printer device on a named pipe;
#  3. the station window from its template, on a virtual screen (Xvfb);
#  4. the headless station programming a simulated printer end to end.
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

echo "== Windows tests: the serial and printer devices for real (a COM port on a pseudo-terminal)"
"$here/tools/run-wine-serial-test.sh" "$build/platform_windows_realtime_tests.exe"

echo "== Windows tests: the station window from its template, on a virtual screen"
display=:$(( 90 + RANDOM % 100 ))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
window_status=0
DISPLAY=$display wine64 "$build/win_windows_realtime_tests.exe" || window_status=$?
kill "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
[ "$window_status" -eq 0 ] || { echo "the window's tests failed" >&2; exit 1; }

echo "== Windows tests: velloquin-cli.exe programs four simulated printers"
run="$build/windows-e2e"
rm -rf "$run" && mkdir -p "$run"
# A settings file of its own (not the prefix's registry) that puts the four
# rows (the fewest a station has) on simulated printers already in boot-load
# mode.
{
  printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\IOCommZambrix\\Ports]\r\n'
  for n in 1 2 3 4; do printf '"COM%d"="sim:printers=1,flash_ms=500,seed=%d"\r\n' "$n" "$n"; done
} >"$run/settings.reg"
out="$run/station.txt"
status=0
(cd "$run" &&
  VELLOQUIN_REGISTRY="$(winepath -w "$run/settings.reg")" \
  VELLOQUIN_RECORDS="$(winepath -w "$run/records.sqlite")" \
  VELLOQUIN_BOOT_DIR="$(winepath -w "$here/demo")\\" \
  timeout 300 wine64 "$build/velloquin-cli.exe" ports:4 \
    --firmware "$(winepath -w "$here/demo/firmware.bot")" --printers 1 --no-color \
    >"$out" 2>&1) || status=$?
if [ "$status" -ne 0 ] || [ "$(grep -c -F "*** DONE PROGRAMMING PRINTER ***" "$out")" -lt 4 ]; then
  cat "$out"
  echo "the station under Wine did not program its printer (exit code $status)" >&2
  exit 1
fi
grep -F "*** DONE PROGRAMMING PRINTER ***" "$out"
echo "== Windows tests passed in $(( $(date +%s) - started )) s"
