#!/usr/bin/env bash
# Whole commands on a generated CSV of about 100 MiB (about a million records, ten columns, some
# fields quoted, some names accented): `ruvel sort` beside GNU sort and DuckDB, `ruvel search
# --count` beside `grep -c -i -F` and DuckDB. DuckDB comes from npm (@duckdb/node-api), installed
# here into a scratch folder outside the build; it is measured against, never linked or shipped.
#
# Usage: bench/sort_search_peers.sh [path/to/ruvel]     (default: build/bench/../cli/ruvel)
# Environment: SCRATCH (default /tmp/ruvel-bench-sortsearch), RUNS (default 3), PARTS (default
# "sort search": which tables to measure).
# The generated file is removed on every way out; the DuckDB install is kept for the next run.
set -euo pipefail

ruvel=$(realpath "${1:-build/cli/ruvel}")
scratch=${SCRATCH:-/tmp/ruvel-bench-sortsearch}
runs=${RUNS:-3}
parts=${PARTS:-sort search}
file=$scratch/orders.csv
mkdir -p "$scratch"
trap 'rm -f "$file" "$scratch/sorted.csv"' EXIT

echo "Generating $file ..." >&2
python3 "$(dirname "$0")/peers/make_orders.py" "$file"
bytes=$(stat -c %s "$file")
records=$(($(wc -l < "$file") - 1))
echo "$((bytes / 1048576)) MiB, $records records" >&2

duck=$scratch/duckdb
if [ ! -d "$duck/node_modules/@duckdb/node-api" ]; then
    echo "Installing @duckdb/node-api into $duck ..." >&2
    mkdir -p "$duck"
    (cd "$duck" && npm init -y >/dev/null && npm install --no-audit --no-fund @duckdb/node-api >/dev/null)
fi
cat > "$duck/run.mjs" <<'JS'
import { DuckDBInstance } from '@duckdb/node-api';
const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
const reader = await connection.runAndReadAll(process.argv[2]);
const rows = reader.getRows();
if (rows.length > 0) console.log(String(rows[0][0]));
JS
duckdb() { node "$duck/run.mjs" "$1"; }

# Times $runs runs of a command: "best-wall median-wall median-cpu" in seconds, CPU being user +
# system time of all threads (on a loaded machine the CPU time is the steadier figure).
TIMEFORMAT='%R %U %S'
best() {
    local walls=() cpus=()
    for _ in $(seq "$runs"); do
        local t
        t=$( { time "$@" > /dev/null 2>&1; } 2>&1 | tail -1)
        read -r wall user system <<< "$t"
        walls+=("$wall")
        cpus+=("$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')")
    done
    local middle=$(( (runs + 1) / 2 ))
    echo "$(printf '%s\n' "${walls[@]}" | sort -n | head -1) $(printf '%s\n' "${walls[@]}" | sort -n | sed -n "${middle}p") $(printf '%s\n' "${cpus[@]}" | sort -n | sed -n "${middle}p")"
}
row() {  # name "best median cpu" "baseline-best baseline-median baseline-cpu"
    awk -v n="$1" -v t="$2" -v b="$3" -v bytes="$bytes" 'BEGIN {
        split(t, x, " "); split(b, y, " ")
        printf "| %s | %.3f s | %.3f s | %.3f s | %.0f MB/s | %.2f | %.2f |\n", n, x[1], x[2], x[3], bytes / x[3] / 1e6, y[2] / x[2], y[3] / x[3] }'
}

cols="id,amount,customer,city,date,status,quantity,note,email,sku"
anyColumn() {  # DuckDB's case-insensitive contains over all columns
    local q=$1 expr=
    for c in ${cols//,/ }; do expr="$expr${expr:+ OR }contains(lower($c), lower('$q'))"; done
    echo "SELECT count(*) FROM read_csv('$file', all_varchar = true) WHERE $expr"
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "node start-up, DuckDB load and SELECT 1 (best wall, median wall, median CPU): $(best duckdb "SELECT 1") s"
echo

if [[ $parts == *sort* ]]; then
echo "## Sort ($records records)"
echo "| command | wall (best of $runs) | wall (median) | CPU (median) | throughput (CPU) | DuckDB wall / this (medians) | DuckDB CPU / this |"
echo "|---|---|---|---|---|---|---|"
"$ruvel" sort "$file" amount > "$scratch/sorted.csv"
awk -F, 'NR > 2 && $2 + 0 < previous { bad++ } NR > 1 { previous = $2 + 0 } END { if (bad) { print "ruvel sort: " bad " rows out of order" > "/dev/stderr"; exit 1 } }' "$scratch/sorted.csv"
[ "$(($(wc -l < "$scratch/sorted.csv") - 1))" = "$records" ] || { echo "ruvel sort lost rows" >&2; exit 1; }
for column in amount customer; do
    key=$([ $column = amount ] && echo "-k2,2g" || echo "-k3,3f")
    d=$(best duckdb "COPY (SELECT * FROM read_csv('$file') ORDER BY $column) TO '/dev/null' (FORMAT csv)")
    row "DuckDB ORDER BY $column" "$d" "$d"
    row "GNU sort -t, $key (LC_ALL=C)" "$(LC_ALL=C best sort -t, $key "$file")" "$d"
    row "ruvel sort FILE $column" "$(best "$ruvel" sort "$file" $column)" "$d"
done
echo
fi

# GNU grep stops at the first match when its output is /dev/null, so its count goes through a pipe.
grepCount() { LC_ALL=C.UTF-8 grep -c -i -F "$1" "$file" | cat; }
searchRow() {  # name "best median cpu" grep-times DuckDB-times
    awk -v n="$1" -v t="$2" -v g="$3" -v d="$4" -v bytes="$bytes" 'BEGIN {
        split(t, x, " "); split(g, y, " "); split(d, z, " ")
        printf "| %s | %.3f s | %.3f s | %.3f s | %.0f MB/s | %.2f / %.2f | %.2f / %.2f |\n", n, x[1], x[2], x[3],
            bytes / x[3] / 1e6, y[2] / x[2], y[3] / x[3], z[2] / x[2], z[3] / x[3] }'
}
if [[ $parts == *search* ]]; then

echo "## Search, every column, case-insensitive (LC_ALL=C.UTF-8)"
echo "| query: command | wall (best of $runs) | wall (median) | CPU (median) | throughput (CPU) | grep / this (wall, CPU) | DuckDB / this (wall, CPU) |"
echo "|---|---|---|---|---|---|---|"
for query in zebra open zürich; do
    r=$("$ruvel" search --count "$file" "$query")
    g=$(grepCount "$query" || true)
    d=$(duckdb "$(anyColumn "$query")")
    [ "$r" = "$g" ] && [ "$r" = "$d" ] || { echo "counts differ for $query: ruvel $r, grep $g, DuckDB $d" >&2; exit 1; }
    tg=$(best grepCount "$query")
    td=$(best duckdb "$(anyColumn "$query")")
    tr=$(best "$ruvel" search --count "$file" "$query")
    searchRow "$query ($r matches): grep -c -i -F" "$tg" "$tg" "$td"
    searchRow "$query: DuckDB contains(lower(...))" "$td" "$tg" "$td"
    searchRow "$query: ruvel search --count" "$tr" "$tg" "$td"
done
fi
echo
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
