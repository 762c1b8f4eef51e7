#!/usr/bin/env bash
# Makes the README's pictures of the two views, offscreen (no display needed),
# from 20 simulated benches in different states. Needs build/velloquin and
# build/velloquin-cli (make build; VELLOQUIN_BIN and VELLOQUIN_CLI_BIN name
# others). Usage:
#   docs/make-screenshot.sh [OUTPUT.png] [AFTER_MS] [extra velloquin arguments]
#       the window at its default size (docs/window.png, after 70 s of work)
#   docs/make-screenshot.sh --large [OUTPUT.png] [AFTER_MS]
#       the large view on a 1920x1080 screen (docs/window-large.png)
#   docs/make-screenshot.sh --terminal [OUTPUT.txt] [AFTER_MS]
#       the headless station's terminal view at 80 columns, captured in tmux:
#       docs/terminal-80.txt (plain, also copied into README.md between its
#       terminal-80 marks) and docs/terminal-80.ansi (with the colours)
#   docs/make-screenshot.sh --all
#       all three
#   docs/make-screenshot.sh --frames [AFTER_MS] [--large]
#       the responsiveness measurement: all 20 rows stream a 400 KB image at
#       the full 115200 baud the whole time, and the longest GUI frame is
#       printed
# The pictures name the firmware in the neutral folder /srv/velloquin/, not
# where this checkout lies.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" = "--all" ]; then
  "$0"
  "$0" --large
  "$0" --terminal
  exit 0
fi

kind=window
frames=0
case "${1:-}" in
  --frames)
    frames=1
    after=${2:-20000}
    shift $(( $# > 2 ? 2 : $# ))
    set -- /dev/null "$after" --frame-report "$@"
    ;;
  --large)
    kind=large
    shift
    set -- "${1:-$here/docs/window-large.png}" "${2:-70000}"
    ;;
  --terminal)
    kind=terminal
    shift
    set -- "${1:-$here/docs/terminal-80.txt}" "${2:-70000}"
    ;;
esac
out=${1:-$here/docs/window.png}
after_ms=${2:-70000}
shift $(( $# > 2 ? 2 : $# ))
bin=${VELLOQUIN_BIN:-$here/build/velloquin}
cli=${VELLOQUIN_CLI_BIN:-$here/build/velloquin-cli}
run=$(mktemp -d)
session="velloquin-capture-$$"
cleanup() {
  tmux kill-session -t "$session" 2> /dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT
fw="$here/demo/firmware.bot"
# One bench per row, each with its own story, so the picture shows the
# states side by side: downloads at different stages, done, failed, waiting.
stories=(
  "sim:seed=1,consume=2000,arrive_ms=60000"
  "sim:seed=2,consume=2000,arrive_ms=62500"
  "sim:seed=3,mode=normal,flash_ms=600000"
  "sim:seed=4,flash_ms=500,consume=20000,linger_ms=600000"
  "sim:seed=5,consume=2000,arrive_ms=64000"
  "sim:seed=6,fault=unplug@9000,consume=4000"
  "sim:seed=7,consume=2000,arrive_ms=59000"
  "sim:seed=8,fault=wrong_sums,flash_ms=500,consume=20000"
  "sim:seed=9,arrive_ms=600000"
  "sim:seed=10,consume=2000,arrive_ms=66000"
  "sim:seed=11,flash_ms=800,consume=15000,linger_ms=600000,arrive_ms=3000"
  "sim:seed=12,consume=2000,arrive_ms=61000"
  "sim:seed=13,fault=silent,mode=normal"
  "sim:seed=14,consume=2000,arrive_ms=63000"
  "sim:seed=15,flash_ms=600000,consume=20000"
  "sim:seed=16,printers=3,flash_ms=500,consume=20000,arrive_ms=0;1000"
  "sim:seed=17,fault=unplug@4000,consume=3000"
  "sim:seed=18,consume=2000,arrive_ms=65000"
  "sim:seed=19,flash_ms=600,consume=18000,linger_ms=600000,arrive_ms=8000"
  "sim:seed=20,consume=2000,arrive_ms=67000"
)
if [ "$frames" = 1 ]; then
  fw="$run/big.bot"
  head -c 400000 /dev/urandom > "$fw"
  # Its verification file: the window refuses Start while a named one is missing.
  "${VELLOQUIN_SIM_BIN:-$here/build/velloquin-sim}" ver "$fw" "${fw%.bot}.ver" > /dev/null
  for i in "${!stories[@]}"; do stories[$i]="sim:seed=$((i + 1)),consume=12000"; done
  out="$run/frames.png"
fi
{
  echo "REGEDIT4"
  echo
  echo "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\IOCommZambrix]"
  echo "\"FilePath\"=\"$fw\""
  echo "\"VerFilePath\"=\"${fw%.bot}.ver\""
  echo
  echo "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\IOCommZambrix\\Ports]"
  for i in "${!stories[@]}"; do echo "\"COM$((i + 1))\"=\"${stories[$i]}\""; done
} > "$run/settings.reg"
cd "$run"   # Zambrix.log lands here
export VELLOQUIN_REGISTRY="$run/settings.reg" VELLOQUIN_BOOT_DIR="$here/demo/"

if [ "$kind" = terminal ]; then
  command -v tmux > /dev/null || { echo "make-screenshot.sh: --terminal needs tmux" >&2; exit 1; }
  # The header names only the firmware's file; the start lines that name
  # its path go to standard error, kept out of the picture.
  tmux new-session -d -s "$session" -x 80 -y 26 \
    "cd '$run' && VELLOQUIN_REGISTRY='$run/settings.reg' VELLOQUIN_BOOT_DIR='$here/demo/' \
     '$cli' ports:20 2> '$run/stderr.txt'; sleep 600"
  sleep $(( after_ms / 1000 ))
  tmux capture-pane -t "$session" -p -e > "${out%.txt}.ansi"
  # Without the pane's empty lines at the end.
  tmux capture-pane -t "$session" -p | sed -e 's/[[:space:]]*$//' |
    awk 'NF { for (; blank > 0; blank--) print ""; print; next } { blank++ }' > "$out"
  tmux kill-session -t "$session"
  if [ "$out" = "$here/docs/terminal-80.txt" ] && grep -q '<!-- terminal-80 -->' "$here/README.md"; then
    # The README shows the capture between its marks.
    awk -v capture="$out" '
      /<!-- terminal-80 -->/ { print; print "```"; while ((getline line < capture) > 0) print line; print "```"; skip = 1; next }
      /<!-- \/terminal-80 -->/ { skip = 0 }
      !skip { print }
    ' "$here/README.md" > "$run/README.md" && cp "$run/README.md" "$here/README.md"
  fi
  echo "wrote $out and ${out%.txt}.ansi"
  exit 0
fi

extra=()
[ "$kind" = large ] && extra+=(--large)
large=0
for argument in "${extra[@]}" "$@"; do [ "$argument" = --large ] && large=1; done
if [ "$large" = 1 ]; then
  # A 1080-line screen for the offscreen platform.
  printf '{ "screens": [ { "name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96 } ] }\n' \
    > "$run/screen.json"
  export QT_QPA_PLATFORM="offscreen:configfile=$run/screen.json"
fi
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} \
  "$bin" ports:20 --screenshot "$out" --after-ms "$after_ms" --picture-folder /srv/velloquin/ \
  "${extra[@]}" "$@"
[ "$frames" = 1 ] || echo "wrote $out"
