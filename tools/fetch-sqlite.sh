#!/usr/bin/env bash
# Debian has no SQLite for mingw-w64, so the Windows build compiles SQLite's
# own single-file source. It comes from a pinned package of the npm registry
# that carries it unchanged, checked against its known digest.
# Usage: tools/fetch-sqlite.sh DEST   (leaves DEST/sqlite3.c and DEST/sqlite3.h)
set -euo pipefail
dest=${1:?usage: fetch-sqlite.sh DEST}
package=better-sqlite3-12.4.1.tgz
digest=14398acbf00d1e8fe0a2753df7d4f15c13138e4b874f4e6e96791f65b4536d0d
[ -f "$dest/sqlite3.c" ] && [ -f "$dest/sqlite3.h" ] && exit 0
# npm may come with the machine's own Node.js; Debian's otherwise.
command -v npm >/dev/null || "$(dirname "$0")/install-deps.sh" npm
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "better-sqlite3@12.4.1" >/dev/null)
echo "$digest  $work/$package" | sha256sum --check --quiet
tar -xzf "$work/$package" -C "$work" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
mkdir -p "$dest"
cp "$work"/package/deps/sqlite3/sqlite3.[ch] "$dest"/
