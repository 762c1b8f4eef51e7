#!/usr/bin/env bash
# Measures what the headless station's terminal view costs while 20 rows
# update: velloquin-cli runs in a tmux pane of COLUMNS columns (default 80),
# every row streaming a 400 KB image at the full 115200 baud, and after
# WARMUP seconds the station's main thread is measured for SECONDS seconds.
# The rows run in threads of their own; the main thread only looks at the
# rows and draws the table, so its CPU time bounds the view's from above.
# Needs tmux and build/velloquin-cli, build/velloquin-sim. Usage:
#   docs/measure-terminal-view.sh [SECONDS] [COLUMNS] [WARMUP]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
columns=${2:-80}
warmup=${3:-8}
cli=${VELLOQUIN_CLI_BIN:-$here/build/velloquin-cli}
sim=${VELLOQUIN_SIM_BIN:-$here/build/velloquin-sim}
command -v tmux > /dev/null || { echo "measure-terminal-view.sh: needs tmux" >&2; exit 1; }
run=$(mktemp -d)
session="velloquin-measure-$$"
trap 'tmux kill-session -t "$session" 2> /dev/null || true; rm -rf "$run"' EXIT
head -c 400000 /dev/urandom > "$run/big.bot"
"$sim" ver "$run/big.bot" "$run/big.ver" > /dev/null
{
  echo "REGEDIT4"
  echo
  echo "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\IOCommZambrix\\Ports]"
  for i in $(seq 1 20); do echo "\"COM$i\"=\"sim:seed=$i,consume=12000\""; done
} > "$run/settings.reg"
tmux new-session -d -s "$session" -x "$columns" -y 30 \
  "cd '$run' && VELLOQUIN_REGISTRY='$run/settings.reg' VELLOQUIN_BOOT_DIR='$here/demo/' \
   exec '$cli' ports:20 --firmware '$run/big.bot' 2> '$run/stderr.txt'"
sleep 1
pid=$(tmux list-panes -t "$session" -F '#{pane_pid}')
sleep "$warmup"
# schedstat: nanoseconds on the CPU, of the main thread and of the process.
main_ns() { cut -d' ' -f1 "/proc/$pid/task/$pid/schedstat"; }
all_ns() { local sum=0; for t in /proc/$pid/task/*/schedstat; do sum=$((sum + $(cut -d' ' -f1 "$t"))); done; echo $sum; }
m0=$(main_ns); a0=$(all_ns); t0=$(date +%s%N)
sleep "$seconds"
m1=$(main_ns); a1=$(all_ns); t1=$(date +%s%N)
downloading=$(tmux capture-pane -t "$session" -p | grep -c '\[#*\.*\]' || true)
awk -v m=$((m1 - m0)) -v a=$((a1 - a0)) -v t=$((t1 - t0)) -v c="$columns" -v d="$downloading" 'BEGIN {
  printf "terminal view at %d columns, 20 rows (%d downloading at the end):\n", c, d
  printf "  main thread (looks and the table): %.3f %% of one core (%.1f ms in %.1f s)\n", 100 * m / t, m / 1e6, t / 1e9
  printf "  whole station process:             %.3f %% of one core\n", 100 * a / t
}'
