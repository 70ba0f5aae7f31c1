#!/usr/bin/env bash
# Two builds of `ruvel` (and, when given, of `ruvel-quicklook`) on files shaped to hurt, in the
# same run: one record of 16.7 million empty fields (16 MiB of commas) through info, preview and
# export, 100 MB of commas exported, search --count on 20 million rows that all match, and a
# 10 MiB column name in the preview window. Each case prints the wall time and the peak resident
# memory of each build, beside `wc -l` over the same file as the baseline of reading it once.
#
# Usage: bench/hostile_shapes.sh BEFORE_RUVEL AFTER_RUVEL [BEFORE_QUICKLOOK AFTER_QUICKLOOK]
# Environment: SCRATCH (default /tmp/ruvel-bench-hostile). The window runs under xvfb-run.
# The generated files are removed on every way out.
set -euo pipefail

before=$(realpath "$1")
after=$(realpath "$2")
before_ql=${3:+$(realpath "$3")}
after_ql=${4:+$(realpath "$4")}
scratch=${SCRATCH:-/tmp/ruvel-bench-hostile}
mkdir -p "$scratch"
trap 'rm -f "$scratch"/*.csv' EXIT

python3 - "$scratch" <<'EOF'
import sys
s = sys.argv[1]
open(f"{s}/commas16.csv", "w").write("," * 16777215 + "\n")
open(f"{s}/commas100.csv", "w").write("," * 100000000 + "\n")
with open(f"{s}/matching.csv", "w") as f:
    f.write("name\n")
    block = "ken\n" * 65536
    for _ in range(20000000 // 65536 + 1):
        f.write(block)
open(f"{s}/bigname.csv", "w").write("x" * (10 << 20) + ",b\n1,2\n3,4\n")
EOF

# Wall seconds and peak resident KiB of one run, output discarded.
measure() {
    python3 - "$@" <<'EOF'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wall = time.monotonic() - start
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print(f"{wall:6.2f} s {peak / 1024:7.0f} MB")
EOF
}

row() {
    local label=$1 file=$2
    shift 2
    printf '| %-34s | %s | %s | %s |\n' "$label" "$(measure wc -l "$file")" \
        "$(measure "$before" "$@")" "$(measure "$after" "$@")"
}

echo "| case | baseline: wc -l | before | after |"
echo "|---|---|---|---|"
row "info, 16.7 M empty fields" "$scratch/commas16.csv" info "$scratch/commas16.csv"
row "preview, 16.7 M empty fields" "$scratch/commas16.csv" preview "$scratch/commas16.csv"
row "export, 16.7 M empty fields" "$scratch/commas16.csv" export "$scratch/commas16.csv"
row "export, 100 MB of commas" "$scratch/commas100.csv" export "$scratch/commas100.csv"
row "search --count, 20 M rows all match" "$scratch/matching.csv" search "$scratch/matching.csv" ken --count
if [[ -n "$before_ql" && -n "$after_ql" ]]; then
    printf '| %-34s | %s | %s | %s |\n' "window, a 10 MiB column name" "$(measure wc -l "$scratch/bigname.csv")" \
        "$(measure xvfb-run -a "$before_ql" --describe "$scratch/bigname.csv")" \
        "$(measure xvfb-run -a "$after_ql" --describe "$scratch/bigname.csv")"
fi
