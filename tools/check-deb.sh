#!/usr/bin/env bash
# Checks the Debian package as a station would use it: unpacked with dpkg-deb
# into a scratch root (nothing is installed on this machine), its programs run
# from there with VELLOQUIN_BOOT_DIR unset, so they must find their data
# beside them (the help page; the boot programs, which the package leaves to
# the installation and the start check then names at their unpacked place);
# then a short demo with the package's station and demo data, every row on a
# quick simulated printer. A file missing from the package fails here.
# Usage: tools/check-deb.sh [build folder]   (default: build)
set -euo pipefail
build=${1:-build}
deb=$(ls -t "$build"/velloquin_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "check-deb: no package in $build (make deb)" >&2; exit 1; }
root=$(mktemp -d "${TMPDIR:-/tmp}/velloquin-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
unset VELLOQUIN_BOOT_DIR VELLOQUIN_REGISTRY
export HOME="$root/home"   # the station's default settings file lands here
fail() { echo "check-deb: $*" >&2; exit 1; }

# Lintian, where it is installed: its errors fail the check, the rest is shown.
if command -v lintian >/dev/null; then
  status=0
  lintian --fail-on error "$deb" >"$root/lintian.txt" 2>&1 || status=$?
  grep -v 'running with root privileges' "$root/lintian.txt" || true
  [ "$status" -eq 0 ] || fail "lintian finds errors in the package"
fi

data=usr/share/velloquin
files=(usr/bin/velloquin usr/bin/velloquin-cli usr/bin/velloquin-sim "$data/Zambrix.html"
       usr/share/applications/velloquin.desktop usr/share/icons/hicolor/scalable/apps/velloquin.svg
       usr/lib/systemd/system/velloquin-station.service usr/share/doc/velloquin/copyright)
for f in Kernel.sy_ Run.sy_ RunBaud.sy_ UnlockKey.bin firmware.bot firmware.ver settings.reg run-demo.sh; do
  files+=("$data/demo/$f")
done
for size in 16 22 24 32 48 64 128 256; do
  files+=("usr/share/icons/hicolor/${size}x${size}/apps/velloquin.png")
done
for page in velloquin velloquin-cli velloquin-sim; do files+=("usr/share/man/man1/$page.1.gz"); done
for f in "${files[@]}"; do [ -e "$root/$f" ] || fail "missing from the package: /$f"; done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/velloquin.desktop"
fi
grep -qx 'ExecStart=/usr/bin/velloquin-cli --json $VELLOQUIN_ARGS' \
  "$root/usr/lib/systemd/system/velloquin-station.service" || fail "the unit does not start /usr/bin/velloquin-cli"

cli="$root/usr/bin/velloquin-cli"
version=$("$cli" --version)
echo "$version"
[ "$version" = "Velloquin Version $(dpkg-deb -f "$deb" Version)" ] || fail "version: $version"
"$root/usr/bin/velloquin-sim" --version >/dev/null
# The data is found beside the unpacked program.
"$cli" --help | grep -qxF "Help page: $root/$data/Zambrix.html" || fail "help page not found beside the program"
# The real boot programs are not in the package: the station says where they belong.
status=0
"$cli" --firmware "$root/$data/demo/firmware.bot" --printers 1 >/dev/null 2>"$root/start.txt" || status=$?
[ "$status" -eq 2 ] || fail "start without boot programs: exit code $status"
grep -qF "$root/$data/Kernel.sy_" "$root/start.txt" || { cat "$root/start.txt" >&2; fail "the start check names no boot program"; }

# The package's demo script finds the installed station beside it.
"$root/$data/demo/run-demo.sh" --help | grep -q '^Usage: velloquin-cli' || fail "run-demo.sh does not reach velloquin-cli"
# A short demo from the package: its station, its demo boot programs, key
# table and firmware, every row on a quick simulated printer in boot-load mode.
quick="printers=1,flash_ms=500,linger_ms=500"
mkdir "$root/run"
(cd "$root/run" && VELLOQUIN_REGISTRY="$root/run/settings.reg" VELLOQUIN_BOOT_DIR="$root/$data/demo/" \
  "$cli" ports:4 --firmware "$root/$data/demo/firmware.bot" --printers 1 --json \
  --port "1=sim:$quick,seed=1" --port "2=sim:$quick,seed=2" \
  --port "3=sim:$quick,seed=3" --port "4=sim:$quick,seed=4" >"$root/demo.json") || true
summary=$(tail -n 1 "$root/demo.json")
case "$summary" in
  '{"summary":'*) ;;
  *) cat "$root/demo.json" >&2; fail "the demo gave no summary" ;;
esac
# Every row programmed its printer: the summary's totals ("done": 4, "failed": 0).
totals=${summary##*\]}
case "$totals" in
  *'"done": 4, "failed": 0,'*) ;;
  *) cat "$root/demo.json" >&2; fail "the demo did not program one printer per row: $totals" ;;
esac
echo "check-deb: $(basename "$deb") unpacks and runs; its demo programmed 4 printers"
