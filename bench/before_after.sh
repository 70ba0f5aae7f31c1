#!/usr/bin/env bash
# Two builds of `ruvel` on the same generated 100 MiB orders file (bench/peers/make_orders.py), in
# the same run, command by command: ruvel info, sort, search --count, a listing search, stats and
# export, each run in turn with one binary and then the other, RUNS times, the best wall time of
# each kept, and the median; then info and sort on a ragged copy of the file (every hundredth
# record one field short). For a change that should cost nothing, the after columns must stay
# within a few percent of the before ones.
#
# Usage: bench/before_after.sh BEFORE_RUVEL AFTER_RUVEL
# Environment: SCRATCH (default /tmp/ruvel-bench-before-after), RUNS (default 5), CHANGED (labels
# of commands whose output the change between the builds meant to change, separated by commas:
# for those the output is not compared, only the time).
# The generated file and the outputs are removed on every way out.
set -euo pipefail

before=$(realpath "$1")
after=$(realpath "$2")
scratch=${SCRATCH:-/tmp/ruvel-bench-before-after}
runs=${RUNS:-5}
file=$scratch/orders.csv
mkdir -p "$scratch"
ragged=$scratch/ragged.csv
trap 'rm -f "$file" "$ragged" "$scratch"/out-*' EXIT

echo "Generating $file ..." >&2
python3 "$(dirname "$0")/peers/make_orders.py" "$file"
echo "$(($(stat -c %s "$file") / 1048576)) MiB" >&2
# The last field (the SKU, never quoted) dropped from every hundredth record.
awk 'NR > 1 && NR % 100 == 0 { sub(/,SKU-[0-9]+$/, "") } { print }' "$file" > "$ragged"

# The wall seconds of one run of the command, its output checked against the other build's.
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" > "$scratch/out-current"
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

measure() {
    local label=$1
    shift
    local best_before=999 best_after=999 t times_before=() times_after=()
    "$before" "$@" > "$scratch/out-before"
    "$after" "$@" > "$scratch/out-after"
    if [[ ",${CHANGED:-}," != *",$label,"* ]] && ! cmp -s "$scratch/out-before" "$scratch/out-after"; then
        echo "$label: the two builds print different output" >&2
        exit 1
    fi
    for _ in $(seq "$runs"); do
        t=$(seconds "$before" "$@"); best_before=$(echo "if ($t < $best_before) $t else $best_before" | bc)
        times_before+=("$t")
        t=$(seconds "$after" "$@"); best_after=$(echo "if ($t < $best_after) $t else $best_after" | bc)
        times_after+=("$t")
    done
    local median_before median_after
    median_before=$(median "${times_before[@]}")
    median_after=$(median "${times_after[@]}")
    printf '| %-28s | %6.3f s | %6.3f s | %+5.1f %% | %6.3f s | %6.3f s | %+5.1f %% |\n' "$label" \
        "$best_before" "$best_after" "$(echo "($best_after - $best_before) * 100 / $best_before" | bc -l)" \
        "$median_before" "$median_after" "$(echo "($median_after - $median_before) * 100 / $median_before" | bc -l)"
}

# The middle value of its arguments (the lower middle of an even count).
median() {
    printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"
}

echo "| command | best before | best after | change | median before | median after | change |"
echo "|---|---|---|---|---|---|---|"
measure "info" info "$file"
measure "sort amount" sort "$file" amount -o -
measure "search --count zebra" search "$file" zebra --count
measure "search zebra (listing)" search "$file" zebra -o -
measure "stats" stats "$file"
measure "export --format json" export "$file" --format json
measure "info (ragged)" info "$ragged"
measure "sort amount (ragged)" sort "$ragged" amount -o -
