#!/usr/bin/env bash
# Export cost per table against the number of tables: `pdx export --sqlite` over a folder of
# 300 and one of 3,000 small tables, each with a memo field and its .MB. With the folder listed
# once for the whole run, the cost per table stays level as the folder grows.
#
#   bench/export_many.sh BUILD_DIR [OTHER_PDX]
#
# BUILD_DIR is a Release build (it holds cli/pdx). OTHER_PDX, when given, is another pdx program
# (a build of an earlier commit, say) measured over the same folders beside it. Every table is a
# copy of paradoxdriver/fields/memo.db with its .MB and .PX from the corpus (PDXSCRIBE_CORPUS_DIR,
# else ../shared/corpus beside the project), under the names M00001 and on. The files are read
# once before they are timed; each figure is the best of REPEAT runs (default 3) after one
# untimed run, which must succeed. Everything is made in a new folder under /tmp and removed at
# the end. A measurement: it never fails on a figure.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 BUILD_DIR [OTHER_PDX]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
programs=("$build/cli/pdx")
[[ $# -eq 2 ]] && programs+=("$(realpath "$2")")
for exe in "${programs[@]}"; do
  [[ -x $exe ]] || { echo "$0: $exe is missing" >&2; exit 2; }
done
here=$(cd "$(dirname "$0")" && pwd)
corpus=${PDXSCRIBE_CORPUS_DIR:-$here/../../shared/corpus}
source_dir=$corpus/paradoxdriver/fields
[[ -f $source_dir/memo.db && -f $source_dir/memo.mb ]] || { echo "$0: $source_dir/memo.db and memo.mb are missing" >&2; exit 2; }
repeat=${REPEAT:-3}

work=$(mktemp -d /tmp/pdx-export-many-XXXXXX)
trap 'rm -rf "$work"' EXIT
: > "$work/aliases.ini"  # the user's aliases play no part

make_folder() {  # DIR COUNT
  mkdir -p "$1"
  for ((i = 1; i <= $2; ++i)); do
    name=$(printf 'M%05d' "$i")
    cp "$source_dir/memo.db" "$1/$name.DB"
    cp "$source_dir/memo.mb" "$1/$name.MB"
    [[ -f $source_dir/memo.px ]] && cp "$source_dir/memo.px" "$1/$name.PX"
  done
  chmod u+w "$1"/*
}

best_seconds() {  # command...: the best wall time of $repeat runs
  local best=""
  for ((r = 0; r < repeat; ++r)); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    best=$(awk -v a="$start" -v b="$end" -v best="$best" 'BEGIN { t = b - a; if (best == "" || t < best) best = t; print best }')
  done
  echo "$best"
}

for count in 300 3000; do
  dir=$work/t$count
  make_folder "$dir" "$count"
  cat "$dir"/* >/dev/null
  echo "$count tables of $(stat -c %s "$source_dir/memo.db") + $(stat -c %s "$source_dir/memo.mb") bytes (.DB + .MB):"
  for exe in "${programs[@]}"; do
    # One untimed run, which must succeed.
    "$exe" --aliases "$work/aliases.ini" export "$dir" --sqlite "$work/out.sqlite" --force >/dev/null ||
      { echo "$0: $exe failed over $dir" >&2; exit 1; }
    secs=$(best_seconds "$exe" --aliases "$work/aliases.ini" export "$dir" --sqlite "$work/out.sqlite" --force)
    awk -v s="$secs" -v n="$count" -v p="$exe" 'BEGIN { printf "  %-50s %7.2f s  %6.2f ms a table\n", p, s, s * 1000 / n }'
  done
  rm -rf "$dir"
done
