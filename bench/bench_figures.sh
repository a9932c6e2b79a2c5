# Sourced by the benchmarks that compare programs round by round (listing_all.sh,
# export_floor.sh); needs $work. Gives:
#   run LABEL CMD...   one run of CMD, its wall time and peak memory appended to $work/res.LABEL
#   stats LABEL [PER]  the runs' wall time (ms, or us per PER items): median, min, max, the
#                      slowest over the fastest, and the median peak memory
#   ratio A B          A's runs over B's, round by round: median, min, max
#   median_ns LABEL    the median wall time in nanoseconds
#   set_ms LABEL MS    replaces the wall time of LABEL's last run by MS milliseconds (for a program
#                      that times the part of its work that counts itself)

# The clock is the shell's own (EPOCHREALTIME, in microseconds), so that reading it starts no
# program: only /usr/bin/time stands between the shell and the command, alike for every run.
run() {
  local label=$1 start end
  shift
  start=${EPOCHREALTIME/[.,]/}
  /usr/bin/time -f %M -o "$work/rss" "$@" > "$work/last.out" 2> "$work/last.err" ||
    { echo "  failed: $*" >&2; tail -2 "$work/last.err" >&2; }
  end=${EPOCHREALTIME/[.,]/}
  echo "$(((end - start) * 1000)) $(tail -1 "$work/rss")" >> "$work/res.$label"
}

set_ms() {
  local kb
  kb=$(tail -1 "$work/res.$1" | cut -d' ' -f2)
  sed -i '$d' "$work/res.$1"
  awk -v ms="$2" -v kb="$kb" 'BEGIN { printf "%.0f %s\n", ms * 1e6, kb }' >> "$work/res.$1"
}

# pick SORTED_VALUES...: median, min and max of values already sorted, one a line, on stdin.
pick() { awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)], v[1], v[NR] }'; }

stats() {
  local t m
  t=$(cut -d' ' -f1 "$work/res.$1" | sort -n | pick)
  m=$(cut -d' ' -f2 "$work/res.$1" | sort -n | pick)
  awk -v t="$t" -v m="$m" -v per="${2:-0}" 'BEGIN {
    split(t, v, " "); split(m, k, " "); u = per ? 1e3 * per : 1e6; unit = per ? " us/table" : " ms"
    printf "%8.1f%s (min %.1f, max %.1f; slowest/fastest %.2f), peak %.1f MB", v[1] / u, unit, v[2] / u, v[3] / u, v[3] / v[2], k[1] / 1024
  }'
}

ratio() {
  paste -d' ' "$work/res.$1" "$work/res.$2" | awk '{ printf "%.6f\n", $1 / $3 }' | sort -n | pick |
    awk '{ printf "%.2f (min %.2f, max %.2f)", $1, $2, $3 }'
}

median_ns() { cut -d' ' -f1 "$work/res.$1" | sort -n | pick | cut -d' ' -f1; }
