#!/usr/bin/env bash
# Fails when a program's --help names an option (--word) or a subcommand
# usage line that its manual page does not mention.
# Usage: tools/check-man-pages.sh MAN_FOLDER PROGRAM...
set -euo pipefail
man=$1
shift
problems=0
for program in "$@"; do
  name=$(basename "$program")
  page="$man/$name.1"
  [ -f "$page" ] || { echo "no manual page $page"; problems=$((problems + 1)); continue; }
  text=$(sed 's/\\-/-/g' "$page")
  for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$option" <<<"$text" || { echo "$page: $option is missing"; problems=$((problems + 1)); }
  done
  for command in $("$program" --help | sed -n "s/^Usage: $name \([a-z][a-z]*\).*/\1/p" | sort -u); do
    grep -qE "^\.BI? \"?$command( |$)" <<<"$text" || { echo "$page: command $command is missing"; problems=$((problems + 1)); }
  done
done
exit $((problems > 0))
