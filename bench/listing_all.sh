#!/usr/bin/env bash
# `pdx listing --all` as ratios measured in one run: against the pxlib program and the floor,
# warm and cold; its cost per table against the number of tables, the output folder and a
# folder that has just changed; its peak memory; and `pdx aliases` against the size of the
# alias file.
#
#   bench/listing_all.sh BUILD_DIR [WORK_DIR]
#
# BUILD_DIR is a Release build with -DPDXSCRIBE_BENCH=ON (cli/pdx, bench/bench_make_tables,
# bench/bench_pxlib_fields, bench/bench_floor, bench/bench_write_floor). Beside the pxlib program
# and the floor of reading (bench_floor), pdx is set against the floor of writing
# (bench_write_floor): its own listings' files written as durably as pdx writes them, with
# nothing read. WORK_DIR (default: a new folder under /tmp)
# receives about 650 MB of tables, all removed at the end. The real tables come from
# PDXSCRIBE_CORPUS_DIR, else ../shared/corpus beside the project; without them every table is
# made by bench_make_tables.
#
# The tables: 10,000, four in ten copies of small real tables of levels 3.0 to 7 (with their
# primary and secondary indexes), the rest small level-7 tables keyed, with a required field
# and two secondary indexes (twenty made, the rest copies of those); every table is a family of
# files of its own (hard links to a few would share their cached pages and make the 10,000
# cheaper a table than the others), and the folders of 300 and 3,000 hold copies of tables
# spread evenly over them, so that a cold run reads every file from the disk. Every figure is the median of ROUNDS runs (default 5); the programs
# compared take turns within each round, so that all of them see the same machine.
#
# Cold runs start with the kernel's caches dropped (sync; echo 3 > /proc/sys/vm/drop_caches)
# when that is permitted, else with each file's cached pages dropped (posix_fadvise, through
# bench_floor --evict): that leaves the folder's entries cached, and the script says so.
#
# PDX_JOBS, when set, is passed to pdx as -j. This is a measurement, not a test: it never fails
# on a figure.
set -euo pipefail

. "$(dirname "$0")/listing_bench_setup.sh" listing-all "$@"
rounds=${ROUNDS:-5}
jobs=()
[[ -n ${PDX_JOBS:-} ]] && jobs=(-j "$PDX_JOBS")
: > "$work/aliases.ini"  # the user's aliases play no part
echo "work folder: $work; $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds"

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
# pdx starts two threads a processor (or PDX_JOBS).
base=${PDX_JOBS:-$((2 * $(nproc)))}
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

# run_ns CMD...: the wall time of one run in nanoseconds; the command's output goes to $work/last.*
run_ns() {
  local start end
  start=$(date +%s%N)
  "$@" > "$work/last.out" 2> "$work/last.err" || { echo "  failed: $*" >&2; tail -2 "$work/last.err" >&2; }
  end=$(date +%s%N)
  echo $((end - start))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
us_per() { awk -v ns="$1" -v n="$2" 'BEGIN { printf "%.1f", ns / 1e3 / n }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

pdx_all() {  # pdx_all DIR OUTDIR
  "$pdx" --aliases "$work/aliases.ini" listing --all "$1" -o "$2" "${jobs[@]}"
}

# four_way LABEL DIR COLD: pdx, pxlib, the floor of reading and the floor of writing in turn,
# ROUNDS times; prints the medians and the ratios.
four_way() {
  local label=$1 dir=$2 cold=$3 n r a=() b=() c=() d=() ma mb mc md
  n=$(count "$dir")
  warm "$dir"
  rm -rf "$work/out" "$work/like"
  pdx_all "$dir" "$work/like" > /dev/null 2>&1 || true  # untimed, as the others' first runs; the files to write
  find "$work/like" -maxdepth 1 -type f -printf '%s %f\n' > "$work/like.sizes"
  for ((r = 0; r < rounds; ++r)); do
    rm -rf "$work/out"
    [[ $cold == cold ]] && make_cold "$dir"
    a+=("$(run_ns pdx_all "$dir" "$work/out")")
    [[ $cold == cold ]] && make_cold "$dir"
    b+=("$(run_ns "$pxlib_fields" "$dir")")
    [[ $cold == cold ]] && make_cold "$dir"
    c+=("$(run_ns "$floor" "$dir")")
    rm -rf "$work/out"
    [[ $cold == cold ]] && make_cold "$dir"
    d+=("$(run_ns "$write_floor" "$work/like.sizes" "$work/out")")
  done
  rm -rf "$work/out" "$work/like" "$work/like.sizes"
  ma=$(printf '%s\n' "${a[@]}" | median) mb=$(printf '%s\n' "${b[@]}" | median)
  mc=$(printf '%s\n' "${c[@]}" | median) md=$(printf '%s\n' "${d[@]}" | median)
  printf '  %-5s %5d tables: pdx %6s us/table, pxlib %6s, floor of reading %6s, of writing %6s\n' \
    "$label" "$n" "$(us_per "$ma" "$n")" "$(us_per "$mb" "$n")" "$(us_per "$mc" "$n")" "$(us_per "$md" "$n")"
  printf '        pdx/pxlib %s, pdx/floor of reading %s, pdx/floor of writing %s, pxlib/floor of reading %s, floor of writing/pxlib %s\n' \
    "$(ratio "$ma" "$mb")" "$(ratio "$ma" "$mc")" "$(ratio "$ma" "$md")" "$(ratio "$mb" "$mc")" "$(ratio "$md" "$mb")"
}

echo
echo "1. 3,000 tables, pdx listing --all -o another folder against the pxlib program and the floor"
four_way warm "$t3k" warm
if [[ $cold_mode == drop ]]; then echo "  (cold: the kernel's caches dropped before each run)"; else
  echo "  (cold: each file's cached pages dropped before each run; the folder's entries stay cached)"; fi
four_way cold "$t3k" cold

# per_table DIR MODE: the median time of pdx over DIR, in ns. MODE: elsewhere (-o a folder that
# is not there yet), own (-o the tables' folder), changed (-o a folder not there yet, a file
# added to the tables' folder and removed just before).
per_table() {
  local dir=$1 mode=$2 r t=() runs=$rounds
  (($(count "$dir") < 3000)) && runs=$((rounds * 10))
  for ((r = 0; r < runs; ++r)); do
    rm -rf "$work/out"
    find "$dir" -maxdepth 1 -name '*.txt' -delete
    case $mode in
      elsewhere) t+=("$(run_ns pdx_all "$dir" "$work/out")") ;;
      own) t+=("$(run_ns pdx_all "$dir" "$dir")") ;;
      changed) : > "$dir/just-changed"; rm "$dir/just-changed"; t+=("$(run_ns pdx_all "$dir" "$work/out")") ;;
    esac
  done
  find "$dir" -maxdepth 1 -name '*.txt' -delete
  printf '%s\n' "${t[@]}" | median
}

echo
echo "2. pdx listing --all: cost per table against the number of tables (us; x the figure at 300)"
echo "   each run whole, then the cost of each table beyond a run over as many tables as pdx starts threads"
echo "   ($base tables): (time - time over $base) / (tables - $base), which leaves out what every run takes"
echo "   (the start, the threads, the flush); runs over fewer than 3,000 tables are repeated ten times a round"
tb=$work/tbase
subset "$tb" "$base"
for dir in "$tb" "$t300" "$t3k" "$t10k"; do warm "$dir"; done
for mode in elsewhere own changed; do
  p1=$(per_table "$tb" $mode) p300=$(per_table "$t300" $mode) p3k=$(per_table "$t3k" $mode) p10k=$(per_table "$t10k" $mode)
  awk -v m="$mode" -v z="$p1" -v a="$p300" -v b="$p3k" -v c="$p10k" -v k="$base" 'BEGIN {
    label = m == "elsewhere" ? "-o another folder" : m == "own" ? "-o the tables'"'"' folder" : "just after a change"
    a1 = a / 300; b1 = b / 3000; c1 = c / 10000
    printf "  %-22s 300: %6.1f   3,000: %6.1f (x%.2f)   10,000: %6.1f (x%.2f)\n", label, a1 / 1e3, b1 / 1e3, b1 / a1, c1 / 1e3, c1 / a1
    a2 = (a - z) / (300 - k); b2 = (b - z) / (3000 - k); c2 = (c - z) / (10000 - k)
    printf "  %-22s 300: %6.1f   3,000: %6.1f (x%.2f)   10,000: %6.1f (x%.2f)   (%d tables: %.1f ms)\n", "  beyond the first " k, a2 / 1e3, b2 / 1e3, b2 / a2, c2 / 1e3, c2 / a2, k, z / 1e6
  }'
done

echo
echo "3. peak memory over 10,000 tables"
rm -rf "$work/out"
/usr/bin/time -v -o "$work/time.pdx" "$pdx" --aliases "$work/aliases.ini" listing --all "$t10k" -o "$work/out" "${jobs[@]}" > /dev/null 2>&1 || true
/usr/bin/time -v -o "$work/time.px" "$pxlib_fields" "$t10k" > /dev/null 2>&1 || true
rss() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }
awk -v a="$(rss "$work/time.pdx")" -v b="$(rss "$work/time.px")" 'BEGIN {
  printf "  pdx listing --all %.1f MB, the pxlib program %.1f MB (x%.2f)\n", a / 1024, b / 1024, a / b }'
rm -rf "$work/out"

echo
echo "4. pdx aliases against the number of sections in the alias file"
for n in 10000 100000; do
  awk -v n="$n" 'BEGIN { for (i = 0; i < n; ++i) printf "[ALIAS%06d]\nPATH=/tmp/a%d\nCODEPAGE=%d\n", i, i, i % 2 ? 850 : 1252 }' > "$work/a$n.ini"
done
a=() b=()
for ((r = 0; r < rounds; ++r)); do
  a+=("$(run_ns "$pdx" --aliases "$work/a10000.ini" aliases)")
  b+=("$(run_ns "$pdx" --aliases "$work/a100000.ini" aliases)")
done
ma=$(printf '%s\n' "${a[@]}" | median) mb=$(printf '%s\n' "${b[@]}" | median)
awk -v a="$ma" -v b="$mb" 'BEGIN { printf "  10,000 sections %.1f ms, 100,000 sections %.1f ms: x%.1f\n", a / 1e6, b / 1e6, b / a }'
