#!/bin/sh
# The Velloquin demo from an installed station: four rows on simulated
# printers (settings.reg beside this script maps COM1 to COM4 to them), in
# real time, until every row has finished a printer; then a summary. The
# demo's boot programs and key table are the ones beside this script; the
# station is the one installed with it. Arguments go to velloquin-cli
# (try --json).
set -eu
demo=$(cd "$(dirname "$0")" && pwd)
cli="$demo/../../../bin/velloquin-cli"
run=$(mktemp -d "${TMPDIR:-/tmp}/velloquin-demo.XXXXXX")
# The station writes its first-use serial configuration back into the
# settings file, and its activity log Zambrix.log into the working folder.
cp "$demo/settings.reg" "$run/settings.reg"
cd "$run"
echo "Velloquin demo: 4 rows, simulated printers, real time (a minute and a half)."
echo "Working folder (settings, Zambrix.log): $run"
status=0
VELLOQUIN_REGISTRY="$run/settings.reg" VELLOQUIN_BOOT_DIR="$demo/" \
  "$cli" ports:4 --firmware "$demo/firmware.bot" --reset-baud-row 3 --printers 1 "$@" || status=$?
# Exit code 1 means some printer did not end programmed: a quicker row's next
# printer is cut off when the station stops (aborted).
if [ "$status" -gt 1 ]; then
  echo "demo failed (exit code $status)" >&2
  exit "$status"
fi
