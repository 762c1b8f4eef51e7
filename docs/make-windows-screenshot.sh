#!/usr/bin/env bash
# Makes the picture of the Windows window, docs/windows-window.png: the
# cross-built build-windows/velloquin.exe under Wine, on a virtual X display,
# with 20 rows on simulated printers in different states (the same benches as
# the Linux window's picture, docs/make-screenshot.sh). The program is laid
# out as the Windows package lays it out (bin\ with share\velloquin\ beside
# it) in the C: drive of a fresh Wine prefix, so the picture names
# C:\Firmware\ and the program finds its boot folder as an installation does.
# Needs Xvfb, xwd and ImageMagick (installed with apt-get when missing) and
# wine64. Usage:
#   docs/make-windows-screenshot.sh [OUTPUT.png] [LATEST_S]
#       The picture is taken once rows are programming (their progress bars
#       show), from 58 s after the start on and at most LATEST_S seconds
#       after it (default 180).
# VELLOQUIN_WIN_EXE names another velloquin.exe; WINE another wine64.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/docs/windows-window.png}
latest_s=${2:-180}
exe=${VELLOQUIN_WIN_EXE:-$here/build-windows/velloquin.exe}
wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
[ -f "$exe" ] || { echo "make-windows-screenshot.sh: no $exe (make windows)" >&2; exit 1; }
[ -x "$wine" ] || { echo "make-windows-screenshot.sh: no wine64 (apt-get install wine64)" >&2; exit 1; }

# The display and the capture tools.
missing=()
command -v Xvfb > /dev/null || missing+=(xvfb)
command -v xwd > /dev/null || missing+=(x11-apps)
command -v convert > /dev/null && convert -version 2> /dev/null | grep -q ImageMagick || missing+=(imagemagick)
if [ "${#missing[@]}" -gt 0 ]; then
  echo "make-windows-screenshot.sh: installing ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" > /dev/null
fi

run=$(mktemp -d)
xvfb_pid=""
station_pid=""
export WINEPREFIX="$run/prefix" WINEDEBUG=-all
# No .NET or HTML engine: nothing here needs them, and Wine would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  [ -n "$station_pid" ] && kill "$station_pid" 2> /dev/null || true
  # The prefix is this run's own: ending its server ends only what this
  # script started in it.
  [ -d "$WINEPREFIX" ] && "$(dirname "$wine")/wineserver" -k 2> /dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT

# A display of its own: the first free number from 91 on. The screen is the
# Wine desktop's size, so the capture holds nothing else.
width=1000
height=600
display=91
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 "${width}x${height}x24" -nolisten tcp > /dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

# A fresh prefix (its first start takes a while), and the package's layout.
"$wine" wineboot --init > /dev/null 2>&1 || true
"$(dirname "$wine")/wineserver" -w 2> /dev/null || true
drive="$WINEPREFIX/drive_c"
# The title bar's buttons are drawn with the Marlett font, which a fresh
# prefix may lack: Wine ships it.
for fonts in /usr/share/wine/fonts /usr/lib/wine/fonts /opt/wine*/share/wine/fonts; do
  [ -f "$fonts/marlett.ttf" ] && cp "$fonts/marlett.ttf" "$drive/windows/Fonts/" && break
done
mkdir -p "$drive/Velloquin/bin" "$drive/Velloquin/share/velloquin" "$drive/Firmware"
cp "$exe" "$drive/Velloquin/bin/velloquin.exe"
cp "$here/demo/Kernel.sy_" "$here/demo/Run.sy_" "$here/demo/RunBaud.sy_" "$here/demo/UnlockKey.bin" \
  "$here/demo/Zambrix.html" "$drive/Velloquin/share/velloquin/"
cp "$here/demo/firmware.bot" "$here/demo/firmware.ver" "$drive/Firmware/"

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
{
  echo "REGEDIT4"
  echo
  echo "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\IOCommZambrix]"
  echo "\"FilePath\"=\"C:\\\\Firmware\\\\firmware.bot\""
  echo "\"VerFilePath\"=\"C:\\\\Firmware\\\\firmware.ver\""
  echo
  echo "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\IOCommZambrix\\Ports]"
  for i in "${!stories[@]}"; do echo "\"COM$((i + 1))\"=\"${stories[$i]}\""; done
} > "$drive/Velloquin/settings.reg"

# The window in a Wine desktop of its own (Wine then draws the title bar and
# frame as Windows does), started at once; --close-after-ms makes it an
# unattended run (no message boxes, no question at close). Zambrix.log lands
# in C:\Velloquin.
unset VELLOQUIN_BOOT_DIR
cd "$drive/Velloquin"
VELLOQUIN_REGISTRY='C:\Velloquin\settings.reg' VELLOQUIN_RECORDS='C:\Velloquin\records.sqlite' \
  "$wine" explorer "/desktop=Velloquin,${width}x${height}" 'C:\Velloquin\bin\velloquin.exe' ports:20 \
  --start --close-after-ms $(( (latest_s + 60) * 1000 )) > "$run/station.txt" 2>&1 &
station_pid=$!

# Rows are programming when their bars show. The window asks for a white bar
# on a track of the row's blue mixed with 30% white (#5b93d3); Wine draws the
# bar in its theme's blue (#3096fa) instead: either counts.
bar_colours=("#5b93d3" "#3096fa")
capture() {
  # The desktop's own colour around the window is trimmed off.
  xwd -root -silent -display "$DISPLAY" | convert xwd:- -trim +repage "$1"
}
# Counted in the status texts' column only (not in a selected port name).
bar_pixels() {
  local total=0 colour count w h
  read -r w h < <(identify -format '%w %h' "$1")
  for colour in "${bar_colours[@]}"; do
    count=$(convert "$1" -crop "$((w * 66 / 100))x${h}+$((w * 23 / 100))+0" -fill black +opaque "$colour" -fill white -opaque "$colour" \
      -format '%[fx:int(w*h*mean+0.5)]' info:)
    total=$((total + count))
  done
  echo "$total"
}
started=$(date +%s)
sleep 58
while :; do
  capture "$run/shot.png"
  pixels=$(bar_pixels "$run/shot.png")
  # Three rows' worth of bar (each some 550 x 4 pixels at its end).
  [ "$pixels" -ge 2400 ] && break
  if [ $(( $(date +%s) - started )) -ge "$latest_s" ]; then
    echo "make-windows-screenshot.sh: no rows were programming within $latest_s s; the picture shows the last look" >&2
    break
  fi
  sleep 2
done
cp "$run/shot.png" "$out"
echo "picture taken $(( $(date +%s) - started )) s after the start ($pixels pixels of progress bar)"

# The orderly close, as the close box asks for it: the window stops every
# row and ends by itself. (taskkill sees only the windows of its own
# desktop: it runs in the window's.)
"$wine" explorer "/desktop=Velloquin,${width}x${height}" taskkill /im velloquin.exe > /dev/null 2>&1 || true
for _ in $(seq 60); do kill -0 "$station_pid" 2> /dev/null || break; sleep 1; done
if kill -0 "$station_pid" 2> /dev/null; then
  echo "make-windows-screenshot.sh: the window did not close by itself" >&2
else
  station_pid=""
fi
echo "wrote $out"
