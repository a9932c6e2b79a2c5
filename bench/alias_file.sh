#!/usr/bin/env bash
# The alias file read at scale: bench/alias_file.sh BUILD_DIR [WORK_DIR] [MB]
# Makes a valid alias file of about MB megabytes (100 by default; about 4 million sections)
# and one with a bad section near the start, and prints the time and peak memory of
# `pdx aliases` over each (every name held, sorted) and of `pdx tables` on the file's last
# alias (the file streamed, one alias held). Needs /usr/bin/time (Debian package time).
set -euo pipefail
build=$(cd "$1" && pwd)
work=${2:-$(mktemp -d)}
mb=${3:-100}
pdx=$build/cli/pdx
mkdir -p "$work"
file=$work/aliases.ini
bad=$work/aliases-bad.ini

# Sections of 25 bytes: "[A0000001]\nPATH=/d/0000001\n".
sections=$((mb * 1000000 / 25))
awk -v n="$sections" 'BEGIN { for (i = 1; i <= n; i++) printf "[A%07d]\nPATH=/d/%07d\n", i, i }' > "$file"
{ printf '[BROKEN]\nPATH=\n'; cat "$file"; } > "$bad"
echo "alias file: $(du -m "$file" | cut -f1) MB, $sections sections"

measure() {
  local what=$1 f=$2
  shift 2
  local out
  /usr/bin/time -o "$work/time" -f "%e %M" env PDXSCRIBE_ALIASES="$f" "$pdx" "$@" > "$work/out" 2> "$work/err" || true
  out=$(tail -n 1 "$work/time")
  read -r secs kb <<< "$out"
  echo "$what: $secs s, peak $((kb / 1024)) MB, $(wc -l < "$work/out") lines out, $(wc -l < "$work/err") on stderr"
}
last=$(printf 'A%07d' "$sections")
mkdir -p "$work/d/${last#A}"
sed -i "s|^PATH=/d/${last#A}\$|PATH=$work/d/${last#A}|" "$file" "$bad"
measure "pdx aliases, valid" "$file" aliases
measure "pdx aliases, one bad section" "$bad" aliases
measure "pdx tables $last (the last), valid" "$file" tables "$last"
[ -z "${2:-}" ] && rm -rf "$work"
exit 0
