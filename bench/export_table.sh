#!/usr/bin/env bash
# Exports a table of about 100 MB to SQLite with pdx, and reads every record and field of the
# same file with a pxlib program, in one run: both times, their ratio and peak memory.
#
#   bench/export_table.sh BUILD_DIR [WORK_DIR]
#
# BUILD_DIR is a build with -DPDXSCRIBE_BENCH=ON (Release). The table is made with
# bench_make_tables (pxlib's writer is not needed: our writer makes it, pxlib reads it) in
# WORK_DIR (a temporary folder by default), removed at the end. Needs /usr/bin/time.
set -euo pipefail
build=$(cd "$1" && pwd)
work=${2:-$(mktemp -d)}
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/t"
"$build/bench/bench_make_tables" "$work/t" BIG 1 100000000 >/dev/null
table="$work/t/BIG00001.DB"
ls -l "$table" | awk '{printf "table: %.1f MB\n", $5 / 1e6}'

measure() {  # label command... ; prints seconds and peak kB
  local out="$work/time.txt"
  /usr/bin/time -f "%e %M" -o "$out" "${@:2}" >/dev/null
  read -r secs kb <"$out"
  printf '%-28s %8.2f s  %8d kB peak\n' "$1" "$secs" "$kb"
  eval "${1%% *}_secs=$secs"
}
cat "$table" >/dev/null  # both read from the page cache
measure "pdx export --sqlite" "$build/cli/pdx" export "$table" --sqlite "$work/big.sqlite" --force
measure "pxlib every record" "$build/bench/bench_pxlib_records" "$table"
ls -l "$work/big.sqlite" | awk '{printf "SQLite file: %.1f MB\n", $5 / 1e6}'
awk -v a="$pdx_secs" -v b="$pxlib_secs" 'BEGIN { printf "ratio pdx export / pxlib read: %.2f\n", a / b }'
