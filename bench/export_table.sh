#!/usr/bin/env bash
# Exports a table of about 100 MB to SQLite with pdx, and reads every record and field of the
# same file with a pxlib program, in one run: both times, their ratio and peak memory.
#
#   bench/export_table.sh BUILD_DIR [WORK_DIR]
#
# BUILD_DIR is a build with -DPDXSCRIBE_BENCH=ON (Release). Two tables are made in WORK_DIR (a
# temporary folder by default, removed at the end): one written by pxlib's own writer, and one
# by ours (bench_make_tables: a key, a required field, two secondary indexes, Timestamp and
# Logical fields). Needs /usr/bin/time.
set -euo pipefail
build=$(cd "$1" && pwd)
work=${2:-$(mktemp -d)}
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/px" "$work/ours"
"$build/bench/bench_pxlib_records" --write "$work/px/PXBIG.DB" 345000
"$build/bench/bench_make_tables" "$work/ours" BIG 1 100000000 >/dev/null

measure() {  # name label command...: prints seconds and peak kB, keeps the seconds in $name
  local out="$work/time.txt"
  /usr/bin/time -f "%e %M" -o "$out" "${@:3}" >/dev/null
  read -r secs kb <"$out"
  printf '  %-24s %8.2f s  %8d kB peak\n' "$2" "$secs" "$kb"
  eval "$1=$secs"
}

for table in "$work/px/PXBIG.DB" "$work/ours/BIG00001.DB"; do
  ls -l "$table" | awk '{printf "%s: %.1f MB\n", $9, $5 / 1e6}'
  cat "$table" >/dev/null  # both read from the page cache
  measure ours "pdx export --sqlite" "$build/cli/pdx" export "$table" --sqlite "$work/big.sqlite" --force
  measure theirs "pxlib every record" "$build/bench/bench_pxlib_records" "$table"
  ls -l "$work/big.sqlite" | awk '{printf "  SQLite file: %.1f MB\n", $5 / 1e6}'
  awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "  ratio pdx export / pxlib read: %.2f\n", a / b }'
done
