#!/usr/bin/env bash
# Runs a Windows test program under Wine with a real COM port: a
# pseudo-terminal served by tools/wine-com-peer.py, linked into the Wine
# prefix as com<N>, and named to the tests in VELLOQUIN_TEST_COM=COM<N>.
# Tests that need the port skip without that variable; this script gives it.
#
# Usage: tools/run-wine-serial-test.sh <program.exe> [test arguments...]
# Environment:
#   WINEPREFIX                 the Wine prefix (default /tmp/wine-velloquin-serial;
#                              made on first use, which takes a few seconds)
#   WINE                       the Wine loader (default /usr/lib/wine/wine64)
#   VELLOQUIN_TEST_COM_NUMBER  the COM number to use (default 41)
# Exit status: the test program's.
set -euo pipefail
[[ $# -ge 1 ]] || { sed -n '2,14p' "$0" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
program=$1
shift
export WINEPREFIX=${WINEPREFIX:-/tmp/wine-velloquin-serial}
export WINEDEBUG=${WINEDEBUG:--all}
wine=${WINE:-/usr/lib/wine/wine64}
number=${VELLOQUIN_TEST_COM_NUMBER:-41}

out=$(mktemp)
python3 "$here/wine-com-peer.py" "$WINEPREFIX" "$number" >"$out" &
peer=$!
cleanup() {
  kill "$peer" 2>/dev/null || true
  wait "$peer" 2>/dev/null || true
  rm -f "$out"
}
trap cleanup EXIT
for _ in $(seq 100); do
  [[ -s $out ]] && break
  kill -0 "$peer" 2>/dev/null || { echo "wine-com-peer.py did not start" >&2; exit 1; }
  sleep 0.05
done
[[ -s $out ]] || { echo "wine-com-peer.py gave no port" >&2; exit 1; }
echo "COM$number -> $(cat "$out")" >&2

set +e
VELLOQUIN_TEST_COM=COM$number "$wine" "$program" "$@"
status=$?
set -e
exit $status
