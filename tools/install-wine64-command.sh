#!/usr/bin/env bash
# Debian's wine64 package keeps its loader in /usr/lib/wine; this puts a
# `wine64` command on the PATH for it, as other distributions have.
set -euo pipefail
command -v wine64 >/dev/null && exit 0
loader=/usr/lib/wine/wine64
[ -x "$loader" ] || { echo "no $loader: is wine64 installed?" >&2; exit 1; }
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" ln -s "$loader" /usr/local/bin/wine64
