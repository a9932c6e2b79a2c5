#!/bin/sh
# Makes seed inputs for fuzz_paradox_family from a folder of real tables.
#   fuzz/make-seeds.sh CORPUS_DIR SEED_DIR
# Each data file gives one seed of its own (its first 8 KiB) and, when it has companions, one
# seed of the whole family: the data file's start, then each companion's first 4 KiB behind
# the marker "\0PDX!" and its kind letter (P .PX, V .VAL, X .Xnn, G .XGn).
set -eu
corpus=${1:?corpus folder}
seeds=${2:?seed folder}
mkdir -p "$seeds"
n=0
find "$corpus" -type f | sort | while read -r file; do
  case "$(printf '%s' "$file" | tr 'A-Z' 'a-z')" in
    *.db) ;;
    *) continue ;;
  esac
  n=$((n + 1))
  head -c 8192 "$file" > "$seeds/table-$n"
  dir=$(dirname "$file")
  stem=$(basename "$file" | sed 's/\.[^.]*$//')
  family="$seeds/family-$n"
  : > "$family.tmp"
  for companion in "$dir"/*; do
    name=$(basename "$companion")
    lower_name=$(printf '%s' "$name" | tr 'A-Z' 'a-z')
    lower_stem=$(printf '%s' "$stem" | tr 'A-Z' 'a-z')
    case "$lower_name" in
      "$lower_stem.px") kind=P ;;
      "$lower_stem.val") kind=V ;;
      "$lower_stem".xg?) kind=G ;;
      "$lower_stem".x??) kind=X ;;
      *) continue ;;
    esac
    printf '\000PDX!%s' "$kind" >> "$family.tmp"
    head -c 4096 "$companion" >> "$family.tmp"
  done
  if [ -s "$family.tmp" ]; then
    cat "$seeds/table-$n" "$family.tmp" > "$family"
  fi
  rm -f "$family.tmp"
done
echo "seeds in $seeds: $(ls "$seeds" | wc -l)"
