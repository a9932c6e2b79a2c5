#!/usr/bin/env bash
# `pdx export` of one big table against the floor of each database, in one run with alternating
# rounds: into SQLite against a C program that inserts the same rows through one prepared
# statement in one transaction (bench_sqlite_floor), and into PostgreSQL, `pdx export --postgres
# | psql` and `pdx export --connect` (straight through libpq's COPY) against psql's \copy of the
# same rows as CSV with the same table and indexes.
#
#   bench/export_floor.sh BUILD_DIR [WORK_DIR]
#
# BUILD_DIR is a Release build with -DPDXSCRIBE_BENCH=ON (cli/pdx, bench/bench_make_tables,
# bench/bench_sqlite_floor). The table (RECORDS records, default 1,000,000: a key, a required
# field, two secondary indexes; about 300 MB) is made in a new folder in WORK_DIR (default /tmp)
# and read once before the runs, so that every run reads it from the page cache.
# - SQLite: pdx writes the database as it always does (a temporary file beside the target, no
#   journal on disk, one transaction, a flush and a rename). The floor loads the rows of pdx's
#   own export into memory first, untimed, then writes them the same way and times that alone.
# - PostgreSQL: a server of its own (initdb and pg_ctl of Debian's postgresql package) in the
#   work folder, on a Unix socket there, with its default durability. pdx's script is piped
#   into psql; the reference is psql running the same CREATE TABLE, \copy of the table's rows
#   as CSV (made once from the loaded table), the same CREATE INDEX and COMMIT. The table is
#   dropped before each run, untimed. Without PostgreSQL this part is left out, saying so.
# ROUNDS rounds (default 5); each figure as its median, minimum and maximum, each ratio round by
# round, with each run's peak memory (the largest process of it). A measurement, not a test.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 BUILD_DIR [WORK_DIR]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
pdx=$build/cli/pdx
make_tables=$build/bench/bench_make_tables
sqlite_floor=$build/bench/bench_sqlite_floor
for exe in "$pdx" "$make_tables" "$sqlite_floor"; do
  [[ -x $exe ]] || { echo "$0: $exe is missing (configure with -DPDXSCRIBE_BENCH=ON and build)" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "$0: /usr/bin/time is missing (apt-get install -y time)" >&2; exit 2; }
parent=${2:-/tmp}
mkdir -p "$parent"
work=$(mktemp -d "$(cd "$parent" && pwd)/pdx-export-floor-XXXXXX")
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2> /dev/null | sort -V | tail -1 || true)
pg_running=""
cleanup() {
  [[ -n $pg_running ]] && as_server "$pg_bin/pg_ctl" -D "$work/pg/data" -m immediate -w stop > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
rounds=${ROUNDS:-5}
records=${RECORDS:-1000000}
. "$here/bench_figures.sh"
echo "work folder: $work; $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds"

mkdir -p "$work/table"
"$make_tables" "$work/table" BIG 1 "${records}r"
table=$work/table/BIG00001.DB
cat "$work/table"/* > /dev/null
echo "the table: $records records, $(du -sh "$work/table" | cut -f1) with its indexes"

echo
echo "1. SQLite: pdx export --sqlite against the rows inserted through one prepared statement"
"$pdx" export "$table" --sqlite "$work/source.sqlite" > /dev/null
rm -f "$work"/res.*
for ((r = 0; r < rounds; ++r)); do
  run pdx "$pdx" export "$table" --sqlite "$work/out.sqlite" --force
  rm -f "$work/out.sqlite"
  run floor "$sqlite_floor" "$work/source.sqlite" "$work/out.sqlite"
  set_ms floor "$(sed -n 's/.* written in \([0-9.]*\) ms/\1/p' "$work/last.out")"
  rm -f "$work/out.sqlite"
done
echo "  pdx export --sqlite  $(stats pdx)"
echo "  the floor            $(stats floor) (its peak holds every row)"
echo "  pdx / floor $(ratio pdx floor)"

echo
echo "2. PostgreSQL: pdx export --postgres | psql, and pdx export --connect (libpq's COPY), against"
echo "   psql \\copy of the same rows as CSV"
as_server() { if [[ $(id -u) -eq 0 ]]; then runuser -u nobody -- "$@"; else "$@"; fi; }
if [[ -z $pg_bin || ! -x $pg_bin/initdb ]]; then
  echo "  left out: PostgreSQL is not installed (Debian package postgresql)"
  exit 0
fi
mkdir -p "$work/pg"
chmod 755 "$work"
[[ $(id -u) -eq 0 ]] && chown nobody "$work/pg"
as_server "$pg_bin/initdb" -D "$work/pg/data" -U postgres --auth=trust -E UTF8 --no-locale > "$work/pg.log" 2>&1
as_server "$pg_bin/pg_ctl" -D "$work/pg/data" -o "-c listen_addresses='' -k $work/pg -p 5432" -l "$work/pg/log" -w start >> "$work/pg.log"
pg_running=yes
psql=("$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$work/pg" -p 5432 -U postgres -d postgres)
drop() { "${psql[@]}" -c 'SET client_min_messages = warning; DROP TABLE IF EXISTS "BIG00001" CASCADE' > /dev/null; }

# The reference script: pdx's own statements around the rows, the rows by \copy from CSV.
"$pdx" export "$table" --postgres --force > "$work/pdx.sql"
"${psql[@]}" -f "$work/pdx.sql" > /dev/null
"${psql[@]}" -c "\\copy \"BIG00001\" TO '$work/rows.csv' WITH (FORMAT csv)"
awk -v csv="$work/rows.csv" '
  copying { if ($0 == "\\.") copying = 0; next }
  /^COPY / { sub(/^COPY /, "\\copy "); sub(/ FROM stdin;$/, " FROM '"'"'" csv "'"'"' WITH (FORMAT csv)"); print; copying = 1; next }
  { print }' "$work/pdx.sql" > "$work/copy.sql"
rm -f "$work/pdx.sql"
echo "  $(wc -c < "$work/rows.csv") bytes of CSV; the reference script is pdx's with its rows given by"
grep '^\\copy' "$work/copy.sql" | sed 's/^/    /'
rm -f "$work"/res.*
for ((r = 0; r < rounds; ++r)); do
  drop
  run pdx bash -c 'pdx=$1 table=$2; shift 2; "$pdx" export "$table" --postgres --force | "$@"' bash "$pdx" "$table" "${psql[@]}"
  drop
  run copy "${psql[@]}" -f "$work/copy.sql"
  drop
  run direct "$pdx" export "$table" --connect "host=$work/pg port=5432 user=postgres dbname=postgres"
done
echo "  pdx export --postgres | psql  $(stats pdx)"
echo "  psql \\copy of the CSV         $(stats copy)"
echo "  pdx export --connect          $(stats direct)"
echo "  pdx --postgres | psql / \\copy $(ratio pdx copy)"
echo "  pdx --connect / \\copy         $(ratio direct copy)"
