#!/usr/bin/env bash
# `pdx listing --all` like for like, in one run: against the floor of writing its listings and
# against a pxlib program that does the same job as durably, warm and cold; one table described
# in a big folder against the same table alone; the cost per table at 300, 3,000 and 10,000
# tables; the peak memory of every run; and `pdx aliases` against the size of the alias file.
#
#   bench/listing_all.sh BUILD_DIR [WORK_DIR]
#
# SECTIONS (default "1 2 3 4") picks the numbered parts below to run, e.g. SECTIONS=2.
#
# BUILD_DIR is a Release build with -DPDXSCRIBE_BENCH=ON (cli/pdx, bench/bench_make_tables,
# bench/bench_pxlib_fields, bench/bench_floor, bench/bench_write_floor, bench/bench_lookup).
# The three programs compared:
# - pdx listing --all DIR -o OUTDIR, OUTDIR a folder not there yet (default jobs, PDX_JOBS when set);
# - the floor (bench_write_floor): the same files with pdx's sizes, written by pdx's own scheme
#   (a temporary folder beside OUTDIR, one syncfs, one rename) on FLOOR_THREADS threads (default
#   4, as many as pdx writes on), reading nothing;
# - the pxlib program (bench_pxlib_fields DIR SIZES OUTDIR): pxlib reads each table and its index
#   files, and a listing of the size pdx's has is written under a temporary name; then one
#   syncfs, then the renames.
# They take turns within each round, ROUNDS rounds (default 7), each run starting after the
# output of the one before was removed and that removal written out (sync, untimed); each figure is printed as its
# median, minimum and maximum, and each ratio is taken round by round. Peak memory is each
# run's maximum resident size (/usr/bin/time).
#
# WORK_DIR (default: a new folder under /tmp) receives about 650 MB of tables, all removed at
# the end. The real tables come from PDXSCRIBE_CORPUS_DIR, else ../shared/corpus beside the
# project; without them every table is made by bench_make_tables.
#
# The tables: 10,000, four in ten copies of small real tables of levels 3.0 to 7 (with their
# primary and secondary indexes), the rest small level-7 tables keyed, with a required field
# and two secondary indexes (twenty made, the rest copies of those); every table is a family of
# files of its own (hard links to a few would share their cached pages and make the 10,000
# cheaper a table than the others), and the folders of 300 and 3,000 hold copies of tables
# spread evenly over them, so that a cold run reads every file from the disk.
#
# Cold runs start with the kernel's caches dropped (sync; echo 3 > /proc/sys/vm/drop_caches)
# when that is permitted, else with each file's cached pages dropped (posix_fadvise, through
# bench_floor --evict): that leaves the folder's entries cached, and the script says so.
#
# The kept folder indexes go into the work folder (XDG_CACHE_HOME), not into the user's cache.
#
# This is a measurement, not a test: it never fails on a figure.
set -euo pipefail

. "$(dirname "$0")/listing_bench_setup.sh" listing-all "$@"
sections=" ${SECTIONS:-1 2 3 4} "
section() { [[ $sections == *" $1 "* ]]; }
export XDG_CACHE_HOME=$work/cache
unset PDXSCRIBE_NO_CACHE
lookup=$build/bench/bench_lookup
[[ -x $lookup ]] || { echo "$0: $lookup is missing (configure with -DPDXSCRIBE_BENCH=ON and build)" >&2; exit 2; }
rounds=${ROUNDS:-7}
floor_threads=${FLOOR_THREADS:-4}
jobs=()
[[ -n ${PDX_JOBS:-} ]] && jobs=(-j "$PDX_JOBS")
: > "$work/aliases.ini"  # the user's aliases play no part
echo "work folder: $work ($(df -T "$work" | awk 'NR == 2 { print $2 }')); $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds"

# --- the tables ---------------------------------------------------------------------------------

t10k=$work/t10k
mkdir -p "$t10k"
copies=0
if [[ -d $corpus ]]; then
  small=(
    "paradoxdriver/mtdemo CUSTOMER" "paradoxdriver/mtdemo RENTAL" "paradoxdriver/mtdemo FILMS"
    "paradoxdriver/areas STATES" "paradoxdriver/fields date35" "sample-demos parts" "paradoxdriver/db AREACODE"
    "python-pxlib LAND" "paradoxdriver/joins case" "sample-demos custoly" "sample-demos items" "sample-demos orders"
    "paradoxdriver/joins C" "paradoxdriver/joins multiple" "paradoxdriver/db CUSTOMER" "paradoxdriver/db AREACODES"
  )
  # One copy of each, then 4,000 copies of those, each a file of its own.
  mkdir -p "$work/seed"
  for ((k = 0; k < ${#small[@]}; ++k)); do
    read -r folder table <<< "${small[k]}"
    copy_family "$corpus/$folder" "$table" "$work/seed" "seed$k"
  done
  for ((i = 0; i < 4000; ++i)); do
    k=$((i % ${#small[@]}))
    for f in "$work/seed/seed$k".*; do printf '%s\0%s\0' "$f" "$t10k/c$(printf %05d "$i").${f##*.}"; done
  done | xargs -0 -n 2 -P 8 cp
  copies=4000
else
  echo "no folder of real tables at $corpus: level-7 tables only"
fi
# Level-7 tables of 0 to 19 records: twenty made, and the rest copies of them.
mkdir -p "$work/made"
"$make_tables" "$work/made" s 20 0
for ((i = 0; i < 10000 - copies; ++i)); do
  for f in "$work/made/s$(printf %05d $((i % 20 + 1)))".*; do printf '%s\0%s\0' "$f" "$t10k/s$(printf %05d "$i").${f##*.}"; done
done | xargs -0 -n 2 -P 8 cp
subset() {  # subset DIR COUNT: COUNT tables spread over the 10,000, copied into DIR
  local stems files=() db f
  mkdir -p "$1"
  mapfile -t stems < <(find "$t10k" -maxdepth 1 -iname '*.db' -printf '%f\n' | sort |
    awk -v k=$((10000 / $2)) -v n="$2" 'NR % k == 1 && c < n { print; ++c }')
  for db in "${stems[@]}"; do for f in "$t10k/${db%.*}".*; do files+=("$f"); done; done
  printf '%s\0' "${files[@]}" | xargs -0 cp -t "$1"
}
t3k=$work/t3k t300=$work/t300
subset "$t3k" 3000
subset "$t300" 300
count() { find "$1" -maxdepth 1 -iname '*.db' | wc -l; }
echo "tables: $(count "$t300"), $(count "$t3k"), $(count "$t10k") ($copies of the 10,000 copies of real tables); $(du -sh "$work" | cut -f1) on disk"

# --- measuring ----------------------------------------------------------------------------------

cold_mode=""
if ( sync && echo 3 > /proc/sys/vm/drop_caches ) 2> /dev/null; then cold_mode=drop; else cold_mode=evict; fi
make_cold() {  # make_cold DIR
  if [[ $cold_mode == drop ]]; then sync; echo 3 > /proc/sys/vm/drop_caches; else "$floor" --evict "$1" > /dev/null; fi
}
warm() { find "$1" -type f -exec cat {} + > /dev/null; }

. "$here/bench_figures.sh"

# "${pdx_all[@]}" DIR -o OUTDIR: pdx listing --all
pdx_all=("$pdx" --aliases "$work/aliases.ini" listing "${jobs[@]}" --all)

# like_for_like TEMPERATURE DIR: pdx, the floor and the pxlib program in turn, ROUNDS times.
like_for_like() {
  local temp=$1 dir=$2 n r
  n=$(count "$dir")
  warm "$dir"
  rm -rf "$work"/res.* "$work/out" "$work/like"
  "${pdx_all[@]}" "$dir" -o "$work/like" > /dev/null 2>&1 || true  # untimed: the files to write
  find "$work/like" -maxdepth 1 -type f -printf '%s %f\n' > "$work/like.sizes"
  rm -rf "$work/like"
  # Each run starts from the same state: the folder the run before wrote removed and that
  # removal written out (sync, untimed), so that no program pays for the one before it.
  settle_out() { rm -rf "$work/out"; sync; }
  for ((r = 0; r < rounds; ++r)); do
    [[ $temp == cold ]] && make_cold "$dir"
    run pdx "${pdx_all[@]}" "$dir" -o "$work/out"
    settle_out
    [[ $temp == cold ]] && make_cold "$dir"
    run floor "$write_floor" "$work/like.sizes" "$work/out" "$floor_threads"
    settle_out
    [[ $temp == cold ]] && make_cold "$dir"
    run pxlib "$pxlib_fields" "$dir" "$work/like.sizes" "$work/out"
    settle_out
  done
  echo "  $temp, $n tables:"
  echo "    pdx             $(stats pdx)"
  echo "    the floor       $(stats floor)"
  echo "    pxlib program   $(stats pxlib)"
  echo "    pdx / floor $(ratio pdx floor), pdx / pxlib program $(ratio pdx pxlib)"
}

if section 1; then
echo
echo "1. 3,000 tables, pdx listing --all into a new folder, against the floor and the pxlib program"
like_for_like warm "$t3k"
if [[ $cold_mode == drop ]]; then echo "  (cold: the kernel's caches dropped before each run)"; else
  echo "  (cold: each file's cached pages dropped before each run; the folder's entries stay cached)"; fi
like_for_like cold "$t3k"
fi

if section 2; then
echo
echo "2. one table of the 3,000 against the same table alone in a folder (short runs: $((rounds * 10)) rounds)"
alone=$work/alone
mkdir -p "$alone"
one=$(find "$t3k" -maxdepth 1 -iname '*.db' -printf '%f\n' | sort | awk 'NR == 1500')
one=${one%.*}
cp "$t3k/$one".* "$alone/"
db=$(cd "$alone" && ls | grep -i '\.db$')
warm "$alone"
# A folder's index is kept once its entries have stood still for two seconds.
settled_at=$(($(stat -c %Z "$t3k" "$alone" | sort -n | tail -1) + 3))
while (($(date +%s) < settled_at)); do sleep 0.2; done
# Each round: the 3,000's index removed and the first run there (which reads the folder and
# writes the index), a run that takes the index, the same without any index
# (PDXSCRIBE_NO_CACHE=1: one pass over the folder), and the table alone (its folder's index
# written before the rounds).
index_of() { echo "$XDG_CACHE_HOME/pdxscribe/folder-$(stat -c %d "$1")-$(stat -c %i "$1").index"; }
t3k_index=$(index_of "$t3k")
"$pdx" --aliases "$work/aliases.ini" describe "$alone/$db" > /dev/null
for what in describe listing; do
  rm -f "$work"/res.*
  for ((r = 0; r < rounds * 10; ++r)); do
    rm -f "$t3k_index"
    run first "$pdx" --aliases "$work/aliases.ini" $what "$t3k/$db"
    run big "$pdx" --aliases "$work/aliases.ini" $what "$t3k/$db"
    run nocache env PDXSCRIBE_NO_CACHE=1 "$pdx" --aliases "$work/aliases.ini" $what "$t3k/$db"
    run alone "$pdx" --aliases "$work/aliases.ini" $what "$alone/$db"
  done
  pad=$(printf '%*s' ${#what} '')
  echo "  pdx $what: in 3,000 $(stats big)"
  echo "  $pad          alone $(stats alone)"
  echo "  $pad          in 3,000 / alone $(ratio big alone)"
  echo "  $pad          first run in 3,000 (writes the index) $(stats first): / alone $(ratio first alone)"
  echo "  $pad          in 3,000 without the index (PDXSCRIBE_NO_CACHE=1) $(stats nocache): / alone $(ratio nocache alone)"
done
echo "  the index of the 3,000: $(stat -c %s "$t3k_index") bytes; of the table alone: $(stat -c %s "$(index_of "$alone")") bytes"
echo "  finding the table's files in the folder of $(ls "$t3k" | wc -l) files, in one process:"
"$lookup" "$t3k" "$one" 200 | sed 's/^/    /'
echo "  and alone:"
"$lookup" "$alone" "$one" 200 | sed 's/^/    /'
fi

if section 3; then
echo
echo "3. pdx listing --all: cost per table against the number of tables, whole runs, and beyond a run"
echo "   over 30 tables: (time - time over 30) / (tables - 30), which leaves out what every run takes"
echo "   (the start, the threads, the flush). Runs over fewer than 3,000 tables are repeated ten times a"
echo "   round; (xN) is the figure over the one at 300"
tb=$work/t30
subset "$tb" 30
for dir in "$tb" "$t300" "$t3k" "$t10k"; do warm "$dir"; done
rm -f "$work"/res.*
for ((r = 0; r < rounds; ++r)); do
  for ((k = 0; k < 10; ++k)); do
    run t30 "${pdx_all[@]}" "$tb" -o "$work/out"; rm -rf "$work/out"; sync
    run t300 "${pdx_all[@]}" "$t300" -o "$work/out"; rm -rf "$work/out"; sync
  done
  run t3k "${pdx_all[@]}" "$t3k" -o "$work/out"; rm -rf "$work/out"; sync
  run t10k "${pdx_all[@]}" "$t10k" -o "$work/out"; rm -rf "$work/out"; sync
done
m30=$(median_ns t30) m300=$(median_ns t300)
echo "      30 tables: $(stats t30 30)"
for c in "t300 300" "t3k 3000" "t10k 10000"; do
  read -r label n <<< "$c"
  awk -v n="$n" -v a="$(median_ns "$label")" -v b="$m300" -v z="$m30" 'BEGIN {
    b1 = (b - z) / 270; a1 = (a - z) / (n - 30)
    printf "  %6d tables: %.1f us/table, beyond the first 30 %.1f us/table (x%.2f)", n, a / n / 1e3, a1 / 1e3, a1 / b1 }'
  echo "; whole runs $(stats "$label" "$n")"
done
fi

if section 4; then
echo
echo "4. pdx aliases against the number of sections in the alias file"
for n in 10000 100000; do
  awk -v n="$n" 'BEGIN { for (i = 0; i < n; ++i) printf "[ALIAS%06d]\nPATH=/tmp/a%d\nCODEPAGE=%d\n", i, i, i % 2 ? 850 : 1252 }' > "$work/a$n.ini"
done
rm -f "$work"/res.*
for ((r = 0; r < rounds; ++r)); do
  run a10k "$pdx" --aliases "$work/a10000.ini" aliases
  run a100k "$pdx" --aliases "$work/a100000.ini" aliases
done
echo "  10,000 sections  $(stats a10k)"
echo "  100,000 sections $(stats a100k): x$(ratio a100k a10k)"
fi
