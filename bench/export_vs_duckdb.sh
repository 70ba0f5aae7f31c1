#!/usr/bin/env bash
# Times whole `ruvel export` runs (to JSON and to CSV) beside DuckDB's
# COPY (SELECT * FROM read_csv(...)) TO ... (FORMAT json) and a `wc -l` baseline, on one generated
# file, in the same run, with each command's peak memory. DuckDB comes from the npm package
# @duckdb/node-api, installed into a scratch folder outside the build; it is only measured against.
#
#   bench/export_vs_duckdb.sh [BUILD_DIR]     (default: build)
#
# Environment: RUVEL_BENCH_MIB (file size, default 100), RUVEL_BENCH_RUNS (default 3),
# RUVEL_BENCH_DIR (generated files, default /tmp/ruvel-bench-export, removed at the end),
# RUVEL_BENCH_PEERS (npm folder, default /tmp/ruvel-bench-peers, kept for the next run),
# RUVEL_BENCH_BEFORE (another `ruvel` program, such as an earlier build, timed in the same run).
set -euo pipefail

build=${1:-build}
ruvel=$(realpath "$build/cli/ruvel")
mib=${RUVEL_BENCH_MIB:-100}
runs=${RUVEL_BENCH_RUNS:-3}
scratch=${RUVEL_BENCH_DIR:-/tmp/ruvel-bench-export}
peers=${RUVEL_BENCH_PEERS:-/tmp/ruvel-bench-peers}

before=${RUVEL_BENCH_BEFORE:+$(realpath "$RUVEL_BENCH_BEFORE")}

[ -x "$ruvel" ] || { echo "no ruvel command at $ruvel: build it first" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "no ruvel command at $before" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time, Debian package time)" >&2; exit 1; }

mkdir -p "$peers"
if [ ! -d "$peers/node_modules/@duckdb/node-api" ]; then
  echo "installing @duckdb/node-api into $peers" >&2
  (cd "$peers" && { [ -f package.json ] || echo '{"private":true}' > package.json; } &&
     npm install --no-audit --no-fund --silent @duckdb/node-api >/dev/null)
fi

rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
input=$scratch/data.csv

# Seven columns of the usual mix: integers, names, decimals, ISO dates, booleans, free text
# (about one in eight quoted, holding commas, doubled quotes or a line break) and counts.
python3 - "$input" "$mib" <<'PY'
import random, sys
path, mib = sys.argv[1], int(sys.argv[2])
random.seed(7)
words = ["alpha", "beta", "gamma", "delta", "Zürich", "café", "naïve", "orders", "shipping", "north"]
notes = ['plain note', '"with, comma"', '"said ""hi"""', '"two\nlines"', 'ok', '', 'see below', 'n/a']
target = mib * 1024 * 1024
with open(path, "w", encoding="utf-8", newline="") as f:
    f.write("id,name,amount,day,active,note,qty\n")
    size, i, rows = 0, 0, []
    while size < target:
        i += 1
        row = "%d,%s %s,%d.%02d,2024-%02d-%02d,%s,%s,%d\n" % (
            i, random.choice(words), random.choice(words), random.randint(0, 99999), random.randint(0, 99),
            random.randint(1, 12), random.randint(1, 28), random.choice(("true", "false")),
            random.choice(notes), random.randint(0, 500))
        rows.append(row)
        size += len(row.encode())
        if len(rows) == 10000:
            f.write("".join(rows)); rows = []
    f.write("".join(rows))
print(i, file=open(path + ".rows", "w"))
PY
rows=$(cat "$input.rows")
bytes=$(stat -c %s "$input")

cat > "$scratch/duckdb_copy.mjs" <<'JS'
import { DuckDBInstance } from '@duckdb/node-api';
const [input, output] = process.argv.slice(2);
const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
await connection.run(`COPY (SELECT * FROM read_csv('${input}')) TO '${output}' (FORMAT json)`);
JS
ln -sf "$peers/node_modules" "$scratch/node_modules"

# measure NAME CHECK COMMAND...: runs COMMAND $runs times, prints the best and the median wall
# time, the median CPU time (user + system, every thread), the throughput of the median and the
# largest peak resident size; CHECK is a shell snippet that must succeed after every run (the
# output's row count), so a fast wrong answer cannot pass. On a shared machine the CPU time is the
# steadier figure.
measure() {
  local name=$1 check=$2; shift 2
  local times=() cpus=() peak=0
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %U %S %M' -o "$scratch/time" "$@" >/dev/null
    bash -c "$check" || { echo "$name: wrong output" >&2; exit 1; }
    read -r wall user system rss < "$scratch/time"
    times+=("$wall")
    cpus+=("$(echo "$user + $system" | bc -l)")
    (( rss > peak )) && peak=$rss
    rm -f "$scratch"/out.*
  done
  local median best cpu
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  best=$(printf '%s\n' "${times[@]}" | sort -n | head -1)
  cpu=$(printf '%s\n' "${cpus[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  printf '| %-28s | %7.2f s | %7.2f s | %7.2f s | %7.0f MB/s | %6.1f MiB |\n' "$name" "$best" "$median" "$cpu" \
    "$(echo "$bytes / 1000000 / ($median + 0.0001)" | bc -l)" "$(echo "$peak / 1024" | bc -l)"
}

echo "input: $bytes bytes, $rows data rows, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| command | wall (best of $runs) | wall (median) | CPU (median) | throughput (median wall) | peak memory |"
echo "|---|---|---|---|---|---|"
measure "wc -l (baseline)" "true" wc -l "$input"
measure "ruvel export → JSON" "[ \$(grep -c '^  {' $scratch/out.json) -eq $rows ]" \
  "$ruvel" export "$input" -o "$scratch/out.json"
measure "duckdb COPY → JSON" "[ \$(wc -l < $scratch/out.duck.json) -eq $rows ]" \
  node "$scratch/duckdb_copy.mjs" "$input" "$scratch/out.duck.json"
measure "ruvel export → CSV" "cmp -s $input $scratch/out.csv" \
  "$ruvel" export "$input" -o "$scratch/out.csv"
if [ -n "$before" ]; then
  measure "before: ruvel export → JSON" "[ \$(grep -c '^  {' $scratch/out.json) -eq $rows ]" \
    "$before" export "$input" -o "$scratch/out.json"
  measure "before: ruvel export → CSV" "cmp -s $input $scratch/out.csv" \
    "$before" export "$input" -o "$scratch/out.csv"
fi
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
