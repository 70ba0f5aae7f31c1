#!/usr/bin/env bash
# Start-up of the preview window: time from process start to exit right after the first frame
# that shows the preview, for a 500 x 200 preview of a 1 GiB file, a 5 x 3 preview of a small
# file, and a GTK 4 window with a single label (the toolkit's own floor), interleaved in one run
# on one virtual display.
#
#   bench/quicklook_startup.sh [BUILD_DIR] [RUNS]
#
# The generated files live in a scratch folder under /tmp, removed on every way out.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
runs="${2:-15}"
quicklook="$build/quicklook/ruvel-quicklook"
label="$build/bench/label_window"
for program in "$quicklook" "$label"; do
  [ -x "$program" ] || { echo "missing $program: build the ruvel-quicklook and label_window targets" >&2; exit 2; }
done

scratch="$(mktemp -d /tmp/ruvel-quicklook-bench.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT INT TERM HUP

# 1 GiB of 200-column records (header included), built by doubling a 1 MiB block.
python3 - "$scratch" <<'PY'
import os, sys
folder = sys.argv[1]
columns = 200
header = ",".join(f"col{c}" for c in range(columns)) + "\n"
rows = []
for r in range(2000):
    rows.append(",".join(str((r * 31 + c * 7) % 100000) if c % 3 else f"item{r % 97}" for c in range(columns)))
block = ("\n".join(rows) + "\n").encode()
with open(os.path.join(folder, "large.csv"), "wb") as f:
    f.write(header.encode())
    written = len(header)
    while written < 1 << 30:
        f.write(block)
        written += len(block)
with open(os.path.join(folder, "small.csv"), "w") as f:
    f.write("id,name,amount\n1,alpha,3.5\n2,beta,4.25\n3,gamma,10\n4,delta,7\n5,epsilon,1.5\n")
PY

cat > "$scratch/measure.sh" <<'SH'
#!/usr/bin/env bash
# Runs inside the virtual display: prints "NAME MICROSECONDS" per run, the three programs interleaved.
set -euo pipefail
runs="$1"; quicklook="$2"; label="$3"; scratch="$4"
export GSK_RENDERER=cairo GTK_A11Y=none
time_one() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
"$label"; "$quicklook" --describe "$scratch/small.csv" >/dev/null 2>&1  # warm the caches
for ((i = 0; i < runs; i++)); do
  echo "label $(time_one "$label")"
  echo "small $(time_one "$quicklook" --describe "$scratch/small.csv")"
  echo "large $(time_one "$quicklook" --describe "$scratch/large.csv")"
done
SH
chmod +x "$scratch/measure.sh"
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$scratch/measure.sh" "$runs" "$quicklook" "$label" "$scratch" \
  > "$scratch/times.txt"

python3 - "$scratch/times.txt" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    name, microseconds = line.split()
    times.setdefault(name, []).append(int(microseconds) / 1e6)
median = {name: statistics.median(values) for name, values in times.items()}
print(f"runs: {len(times['label'])} each, median seconds from start to exit after the first frame")
print(f"  label window (floor)       {median['label']:.3f}")
print(f"  5 x 3 preview, small file  {median['small']:.3f}")
print(f"  500 x 200 preview, 1 GiB   {median['large']:.3f}")
print(f"  large / small              {median['large'] / median['small']:.2f}  (target: within 2)")
print(f"  large / label window       {median['large'] / median['label']:.2f}  (target: within 3)")
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
