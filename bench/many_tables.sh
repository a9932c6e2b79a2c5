#!/usr/bin/env bash
# Many tables: `pdx listing --all` against a pxlib program and the floor (bench_floor: the first
# 4 KiB of each file a table's structure needs, and nothing else) over the same folders of tables.
#
#   bench/many_tables.sh BUILD_DIR [WORK_DIR]
#
# BUILD_DIR is a Release build with -DPDXSCRIBE_BENCH=ON (it holds cli/pdx,
# bench/bench_make_tables, bench/bench_pxlib_fields and bench/bench_floor). WORK_DIR (default: a new folder under
# /tmp) receives the tables; everything made there is removed at the end. The folder of real
# tables is taken from PDXSCRIBE_CORPUS_DIR, else ../shared/corpus beside the project; without
# it every table is made by bench_make_tables (level 7 only).
#
# 1. A folder of 10,000 tables: 10 of 50 MB and 100 of 1 MB (level 7), copies of real tables of
#    levels 3.0 to 7 (a few of about 1 MB, the rest small), and small level-7 tables of 0 to 19
#    records, keyed with secondary indexes. The three programs read it; tables per second, the
#    ratios of each to the others, and each program's peak memory are printed.
# 2. The per-table cost against the number of tables: a folder of 1,000 of those tables (every
#    tenth, the same mix) against the 10,000.
# 3. The per-table cost against a table's size: 1,000 small tables against 1,000 tables of 1 MB,
#    both made by bench_make_tables with the same structure. The 10,000 are removed first, so
#    that the disk holds no more than about 1.3 GB at any time.
#
# The files are read once before they are timed. Every figure is the best of REPEAT runs
# (default 3) after one untimed run, or the one run when it took more than 20 s. This is a
# measurement, not a test: it never fails on a figure.
set -euo pipefail

. "$(dirname "$0")/listing_bench_setup.sh" many-tables "$@"
repeat=${REPEAT:-3}

echo "work folder: $work"
df -h "$work" | sed 's/^/  /'

# An empty alias file: the user's aliases play no part.
: > "$work/aliases.ini"

peak_disk=0
note_disk() {
  local used
  used=$(du -sb "$work" | cut -f1)
  (( used > peak_disk )) && peak_disk=$used
  return 0
}

# copy_family SRC_DIR TABLE DEST_DIR NEW_NAME: the table's files under the new name, each
# keeping its extension.
# --- the folder of 10,000 tables ---------------------------------------------------------------

t10k=$work/t10k
mkdir -p "$t10k"
echo
echo "making 10,000 tables in $t10k ..."
"$make_tables" "$t10k" big 10 52428800
"$make_tables" "$t10k" mid 100 1048576
made=110
if [[ -d $corpus ]]; then
  # Small real tables of every level, keyed (with .PX) and with secondary indexes where the
  # level has them: folder, table name, level.
  small=(
    "paradoxdriver/mtdemo CUSTOMER 30" "paradoxdriver/mtdemo RENTAL 30" "paradoxdriver/mtdemo FILMS 30"
    "paradoxdriver/areas STATES 30"
    "paradoxdriver/fields date35 35" "paradoxdriver/encrypt encrypted35 35"
    "sample-demos parts 4x" "paradoxdriver/db AREACODE 4x" "python-pxlib LAND 4x" "paradoxdriver/joins case 4x"
    "sample-demos custoly 5x" "sample-demos items 5x" "sample-demos orders 5x" "paradoxdriver/joins C 5x"
    "paradoxdriver/joins multiple 5x"
    "paradoxdriver/db CUSTOMER 7x" "paradoxdriver/db AREACODES 7x"
  )
  # A few larger ones: level 5.x (840 KB) and 4.x (1.4 MB).
  larger=("paradox-reader-cs zakazky 5x" "paradoxdriver/areas ZIPCODES 4x")
  copies=0
  for ((i = 0; i < 4000; ++i)); do
    read -r folder table level <<< "${small[i % ${#small[@]}]}"
    copy_family "$corpus/$folder" "$table" "$t10k" "c$level$(printf %05d "$i")"
    copies=$((copies + 1))
  done
  for ((i = 0; i < 40; ++i)); do
    read -r folder table level <<< "${larger[i % ${#larger[@]}]}"
    copy_family "$corpus/$folder" "$table" "$t10k" "r$level$(printf %05d "$i")"
    copies=$((copies + 1))
  done
  made=$((made + copies))
  echo "  $copies copies of real tables (levels 3.0, 3.5, 4.x, 5.x, 7.x)"
else
  echo "  no folder of real tables at $corpus: level-7 tables only"
fi
"$make_tables" "$t10k" s $((10000 - made)) 0
note_disk
count=$(find "$t10k" -maxdepth 1 -iname '*.db' | wc -l)
echo "  $count tables, $(find "$t10k" -maxdepth 1 -type f | wc -l) files, $(du -sh "$t10k" | cut -f1) on disk"

# --- measuring ---------------------------------------------------------------------------------

# measure NAME CMD...: runs CMD once, and when that took less than 20 s REPEAT times more,
# keeping the best of those; sets `secs` (that wall time) and `rss_kb` (that run's peak
# resident set). The output folder named in OUT is emptied before each run.
secs=0
rss_kb=0
measure() {
  local name=$1 best="" best_rss=0 start end t rss log=$work/time.log
  shift
  for ((r = 0; r <= repeat; ++r)); do
    [[ -n ${OUT:-} ]] && rm -rf "$OUT"
    start=$(date +%s%N)
    if ! /usr/bin/time -v -o "$log" "$@" > "$work/$name.out" 2> "$work/$name.err"; then
      echo "  $name: failed:" >&2
      tail -3 "$work/$name.err" >&2
    fi
    end=$(date +%s%N)
    t=$((end - start))
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
    if (( r == 0 )); then
      # The first run warms what the page cache does not hold; a long one stands alone.
      if (( t > 20000000000 )); then
        best=$t best_rss=$rss
        echo "  ($name: one run only, it takes $((t / 1000000000)) s)"
        break
      fi
      continue
    fi
    if [[ -z $best || $t -lt $best ]]; then best=$t best_rss=$rss; fi
  done
  secs=$(awk -v n="$best" 'BEGIN { printf "%.3f", n / 1e9 }')
  rss_kb=$best_rss
}

# Reads every file of a folder once, so that both programs find it in the page cache.
warm() { find "$1" -type f -exec cat {} + > /dev/null; }

tables_in() { find "$1" -maxdepth 1 -iname '*.db' | wc -l; }

# compare LABEL DIR: the three programs over DIR; prints one line each and their ratios; sets
# pdx_per_table_us and px_per_table_us.
pdx_per_table_us=0
px_per_table_us=0
compare() {
  local label=$1 dir=$2 n pdx_s pdx_rss px_s px_rss fl_s fl_rss
  n=$(tables_in "$dir")
  warm "$dir"
  OUT=$work/out-$label measure "pdx-$label" "$pdx" --aliases "$work/aliases.ini" listing --all "$dir" -o "$work/out-$label"
  pdx_s=$secs pdx_rss=$rss_kb
  note_disk
  rm -rf "$work/out-$label"
  OUT= measure "pxlib-$label" "$pxlib_fields" "$dir"
  px_s=$secs px_rss=$rss_kb
  OUT= measure "floor-$label" "$floor" "$dir"
  fl_s=$secs fl_rss=$rss_kb
  pdx_per_table_us=$(awk -v s="$pdx_s" -v n="$n" 'BEGIN { printf "%.1f", s * 1e6 / n }')
  px_per_table_us=$(awk -v s="$px_s" -v n="$n" 'BEGIN { printf "%.1f", s * 1e6 / n }')
  awk -v l="$label" -v n="$n" -v a="$pdx_s" -v ar="$pdx_rss" -v b="$px_s" -v br="$px_rss" -v c="$fl_s" -v cr="$fl_rss" 'BEGIN {
    printf "  %-14s %6d tables  pdx listing --all: %8.3f s %9.0f tables/s %7.1f us/table %7.1f MB peak\n", l, n, a, n / a, a * 1e6 / n, ar / 1024
    printf "  %-14s %6s         bench_pxlib_fields: %8.3f s %9.0f tables/s %7.1f us/table %7.1f MB peak\n", "", "", b, n / b, b * 1e6 / n, br / 1024
    printf "  %-14s %6s         bench_floor:        %8.3f s %9.0f tables/s %7.1f us/table %7.1f MB peak\n", "", "", c, n / c, c * 1e6 / n, cr / 1024
    printf "  %-14s %6s         time, pdx / pxlib: %.3g, pdx / floor: %.3g, pxlib / floor: %.3g\n", "", "", a / b, a / c, b / c
  }'
  grep -h "tables opened" "$work/pxlib-$label.out" | sed 's/^/  (pxlib: /; s/$/)/'
}

echo
echo "1. 10,000 tables"
compare t10k "$t10k"
per10k_pdx=$pdx_per_table_us per10k_px=$px_per_table_us

# Every tenth table (by name) of the 10,000, linked into a folder of its own.
t1k=$work/t1k
mkdir -p "$t1k"
find "$t10k" -maxdepth 1 -iname '*.db' -printf '%f\n' | sort | awk 'NR % 10 == 1' | while read -r db; do
  ln "$t10k/${db%.*}".* "$t1k/"
done
echo
echo "2. per-table cost against the number of tables in the folder"
compare t1k "$t1k"
per1k_pdx=$pdx_per_table_us per1k_px=$px_per_table_us
awk -v a="$per1k_pdx" -v b="$per10k_pdx" -v c="$per1k_px" -v d="$per10k_px" 'BEGIN {
  printf "  per table, 1,000 -> 10,000 tables: pdx %.1f -> %.1f us (x%.2f), pxlib %.1f -> %.1f us (x%.2f)\n", a, b, b / a, c, d, d / c
}'

# --- size: 1,000 small against 1,000 of 1 MB ----------------------------------------------------

small1k=$work/small1k
mkdir -p "$small1k"
for ((n = 1; n <= 1000; ++n)); do ln "$t10k/s$(printf %05d "$n")".* "$small1k/"; done 2>/dev/null || true
if [[ $(tables_in "$small1k") -lt 1000 ]]; then
  rm -rf "$small1k"/*
  "$make_tables" "$small1k" s 1000 0
fi
rm -rf "$t10k" "$t1k"
mb1k=$work/mb1k
mkdir -p "$mb1k"
echo
echo "making 1,000 tables of 1 MB in $mb1k ..."
"$make_tables" "$mb1k" m 1000 1048576
note_disk
echo "  $(du -sh "$mb1k" | cut -f1) on disk"
echo
echo "3. per-table cost against a table's size (same structure, 1,000 tables each)"
compare small1k "$small1k"
small_pdx=$pdx_per_table_us small_px=$px_per_table_us
compare mb1k "$mb1k"
awk -v a="$small_pdx" -v b="$pdx_per_table_us" -v c="$small_px" -v d="$px_per_table_us" 'BEGIN {
  printf "  per table, small -> 1 MB: pdx %.1f -> %.1f us (x%.2f), pxlib %.1f -> %.1f us (x%.2f)\n", a, b, b / a, c, d, d / c
}'

echo
awk -v b="$peak_disk" 'BEGIN { printf "peak disk use of the work folder: %.2f GB\n", b / 1073741824 }'
