# Sourced by the benchmarks of `pdx listing --all` (many_tables.sh, listing_all.sh):
#   . "$(dirname "$0")/listing_bench_setup.sh" NAME "$@"
# checks the command line (BUILD_DIR [WORK_DIR]) and the programs, and sets build, pdx,
# make_tables, pxlib_fields, floor, write_floor, here, corpus and work (a new folder named after NAME in
# WORK_DIR or /tmp, removed at exit). Gives copy_family SRC TABLE DEST NEW, which copies a
# table's files under a new name.
bench_name=$1
shift
if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 BUILD_DIR [WORK_DIR]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
pdx=$build/cli/pdx
make_tables=$build/bench/bench_make_tables
pxlib_fields=$build/bench/bench_pxlib_fields
floor=$build/bench/bench_floor
write_floor=$build/bench/bench_write_floor
for exe in "$pdx" "$make_tables" "$pxlib_fields" "$floor" "$write_floor"; do
  [[ -x $exe ]] || { echo "$0: $exe is missing (configure with -DPDXSCRIBE_BENCH=ON and build)" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "$0: /usr/bin/time is missing (apt-get install -y time)" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
corpus=${PDXSCRIBE_CORPUS_DIR:-$here/../../shared/corpus}

if [[ $# -eq 2 ]]; then
  mkdir -p "$2"
  work=$(mktemp -d "$(cd "$2" && pwd)/$bench_name-XXXXXX")
else
  work=$(mktemp -d "/tmp/pdx-$bench_name-XXXXXX")
fi
trap 'rm -rf "$work"' EXIT

copy_family() {
  local src=$1 table=$2 dest=$3 new=$4 f base
  for f in "$src"/*; do
    base=${f##*/}
    if [[ ${base%.*} == "$table" ]]; then cp "$f" "$dest/$new.${base##*.}"; fi
  done
}
