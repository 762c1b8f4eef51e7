#!/usr/bin/env bash
# Holds the code to its layering. Fails, naming the file, the line and the
# include, when
#   - a file includes a layer above its own
#     (platform < iocomm < bootloader < cycle < station < front ends; sim/
#     stands beside cycle/ and uses the layers below it; cycle/port_slot is
#     the one record every layer may include);
#   - a front end (cli/, app/, win/) includes another front end;
#   - a file outside platform/<os>/ includes an operating-system header or
#     asks which operating system it is built for (#ifdef _WIN32 and the
#     like). Tests, test helpers and benchmark files that need one system
#     say so in their name (*_linux_test.cc, *_linux_fuzz.cc, *_linux.cc,
#     support/linux/) and
#     may then use that system's headers; a front end may include its own
#     toolkit (the Win32 window: windows.h and its family).
# Usage: tools/check-layers.sh [source root]   (default: the repository)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

problems=0
complain() {
  echo "$1: $2"
  problems=$((problems + 1))
}

# Rank of a layer; front ends share the top rank.
rank() {
  case "$1" in
    platform) echo 0 ;;
    iocomm) echo 1 ;;
    bootloader) echo 2 ;;
    cycle | sim) echo 3 ;;
    station) echo 4 ;;
    cli | app | win | tools) echo 5 ;;
    *) echo -1 ;;
  esac
}

linux_headers='termios\.h|poll\.h|sys/[a-z_]+\.h|netinet/|arpa/|unistd\.h|fcntl\.h|linux/|signal\.h|csignal|pthread\.h|netdb\.h|dirent\.h|strings\.h|pty\.h|libudev\.h'
windows_headers='windows\.h|winsock2?\.h|ws2tcpip\.h|winioctl\.h|winreg\.h|winbase\.h|commdlg\.h|shellapi\.h|commctrl\.h|io\.h|process\.h|conio\.h'
os_guard='^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|_MSC_VER|__MINGW32__|__MINGW64__|_POSIX_VERSION)\b'

# Which operating system a file may speak to directly: linux, windows or none.
os_of() {
  case "$1" in
    src/platform/linux/*) echo linux ;;
    src/platform/windows/* | src/win/*) echo windows ;;
    *_linux_test.cc | *_linux_realtime_test.cc | *_linux_fuzz.cc | */linux/* | bench/*_linux.cc) echo linux ;;
    *_windows_test.cc | *_windows_realtime_test.cc | *_windows_fuzz.cc | */windows/* | bench/*_windows.cc) echo windows ;;
    *) echo none ;;
  esac
}

check_os() {
  local file=$1 allowed
  allowed=$(os_of "$file")
  local forbidden
  case "$allowed" in
    linux) forbidden=$windows_headers ;;
    windows) forbidden=$linux_headers ;;
    *) forbidden="$linux_headers|$windows_headers" ;;
  esac
  local hits
  hits=$(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($forbidden)" "$file" || true)
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    complain "$file:${hit%%:*}" "operating-system header outside platform/<os>/: ${hit#*:}"
  done <<<"$hits"
  if [ "$allowed" = none ]; then
    hits=$(grep -nE "$os_guard" "$file" || true)
    while IFS= read -r hit; do
      [ -n "$hit" ] || continue
      complain "$file:${hit%%:*}" "asks for the operating system outside platform/<os>/: ${hit#*:}"
    done <<<"$hits"
  fi
}

check_layers() {
  local file=$1
  local layer=${file#src/}
  layer=${layer%%/*}
  local own
  own=$(rank "$layer")
  [ "$own" -ge 0 ] || return 0
  local line number included target target_rank
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    number=${line%%:*}
    included=$(sed -E 's/^[^"]*"([^"]+)".*/\1/' <<<"${line#*:}")
    target=${included%%/*}
    [ "$included" = "cycle/port_slot.h" ] && continue
    target_rank=$(rank "$target")
    [ "$target_rank" -ge 0 ] || continue
    [ "$target" = "$layer" ] && continue
    if [ "$own" -eq 5 ] && [ "$target_rank" -eq 5 ]; then
      complain "$file:$number" "front end $layer/ includes another front end: \"$included\""
    elif [ "$target_rank" -gt "$own" ]; then
      complain "$file:$number" "$layer/ includes a layer above its own: \"$included\""
    elif [ "$own" -eq 3 ] && [ "$target_rank" -eq 3 ]; then
      complain "$file:$number" "$layer/ includes $target/, which stands beside it: \"$included\""
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
}

while IFS= read -r file; do
  check_os "$file"
  case "$file" in src/*) check_layers "$file" ;; esac
done < <(find src tests bench -type f \( -name '*.cc' -o -name '*.h' -o -name '*.cpp' \) | sort)

if [ "$problems" -gt 0 ]; then
  echo "check-layers: $problems problem(s)"
  exit 1
fi
echo "check-layers: every file keeps to its layer"
