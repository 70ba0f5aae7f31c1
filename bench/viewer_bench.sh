#!/usr/bin/env bash
# Ruvel Viewer on generated orders files of 100 MiB, 1 GiB and (with SIZES including 10240) 10 GiB,
# beside its peers in the same run, on one virtual display:
#   - time to the first rows on screen (process start to exit right after the first frame that
#     shows rows) against the quick preview's first frame of the same file;
#   - time until indexing completes, as the window counts it from opening, against `ruvel info`;
#   - the longest stall of the main loop while indexing (how late the window's 50 ms look came);
#   - the frame time of jumping to five random rows (from the step to the frame that shows it);
#   - a search in the window (the count shown first, then every matching row gathered) and a sort
#     by amount (the work alone, after indexing) against `ruvel search --count` and `ruvel sort`
#     (indexing and writing the rows included);
#   - the statistics panel on amount and an export of every row from the window (the work alone)
#     against `ruvel stats --columns amount` and `ruvel export -o` (opening and indexing included),
#     the two exports compared byte for byte;
#   - the viewer's peak resident memory;
#   - LibreOffice Calc, where installed, loading the 100 MiB file headless and writing it back as
#     CSV: its time and the rows it kept;
#   - LibreOffice Calc in its window (where soffice and xdotool are installed) on the 100 MiB and
#     1 GiB files, its Text Import dialog answered with Enter as soon as it shows: the time from
#     launch to that dialog, and to the document's window (titled "FILE - LibreOffice Calc", drawn
#     with its rows); on a file past its 1,048,576 rows, the time to the warning it shows instead,
#     answered too (SHOTS=DIR keeps a screenshot of that warning and of the window in DIR).
#
#   bench/viewer_bench.sh [BUILD_DIR] [RUNS] [SIZES]      (SIZES in MiB, default "100 1024")
#
# The generated files live in a scratch folder under /tmp, removed on every way out.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
runs="${2:-3}"
sizes="${3:-100 1024}"
here="$(cd "$(dirname "$0")" && pwd)"
viewer="$build/viewer/ruvel-viewer"
quicklook="$build/quicklook/ruvel-quicklook"
ruvel="$build/cli/ruvel"
for program in "$viewer" "$quicklook" "$ruvel"; do
  [ -x "$program" ] || { echo "missing $program: build it first" >&2; exit 2; }
done

scratch="$(mktemp -d /tmp/ruvel-viewer-bench.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT INT TERM HUP

python3 "$here/peers/make_orders.py" "$scratch/orders-100.csv"
for size in $sizes; do
  [ "$size" = 100 ] && continue
  # Larger files: the same rows again and again after the one header.
  python3 - "$scratch/orders-100.csv" "$scratch/orders-$size.csv" "$size" <<'PY'
import sys
source, target, size = sys.argv[1], sys.argv[2], int(sys.argv[3]) << 20
with open(source, 'rb') as f:
    header = f.readline()
    body = f.read()
with open(target, 'wb') as out:
    out.write(header)
    written = len(header)
    while written < size:
        out.write(body)
        written += len(body)
PY
done

cat > "$scratch/measure.sh" <<'SH'
#!/usr/bin/env bash
# Inside the virtual display: one line per figure, "FILE NAME VALUE".
set -euo pipefail
runs="$1"; viewer="$2"; quicklook="$3"; ruvel="$4"; scratch="$5"; sizes="$6"; shots="$7"
export GSK_RENDERER=cairo GTK_A11Y=none GSETTINGS_BACKEND=memory
# Every program scans its file: no index saved by an earlier run is taken.
export RUVEL_NO_CACHE=1 XDG_CACHE_HOME="$scratch/cache"
ms() { echo $(((${2} - ${1}) / 1000000)); }
wall() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  ms "$start" "$end"
}
"$viewer" --step wait-indexed "$scratch/orders-100.csv" >/dev/null 2>&1  # warm the caches
for size in $sizes; do
  file="$scratch/orders-$size.csv"
  cat "$file" >/dev/null
  rows=$(("$(wc -l <"$file")" - 1))
  for ((i = 0; i < runs; i++)); do
    echo "$size quicklook-first-frame-ms $(wall "$quicklook" --describe "$file")"
    echo "$size viewer-first-rows-ms $(wall "$viewer" --step 'wait-rows 1' "$file")"
    echo "$size ruvel-info-ms $(wall "$ruvel" info "$file")"
    steps=(--step wait-indexed --step state)
    for r in 1 2 3 4 5; do steps+=(--step "goto $(((RANDOM * 32768 + RANDOM) % rows + 1))"); done
    # The search first, in the file's order (after a sort it would gather the rows in the sort's).
    steps+=(--step 'search zebra' --step wait-work --step state --step 'search' --step 'sort 2 asc' --step wait-work --step state)
    # The statistics panel on amount, then every row exported in file order.
    steps+=(--step 'statistics 2' --step wait-work --step state --step "export-all $scratch/window-export.csv" --step wait-work --step state)
    out="$(/usr/bin/time -f 'peak-kib %M' "$viewer" "${steps[@]}" "$file" 2>&1)"
    echo "$size viewer-indexed-ms $(awk -F': ' '/^indexed-seconds/ { printf "%d", $2 * 1000; exit }' <<<"$out")"
    echo "$size viewer-longest-stall-ms $(awk -F': ' '/^longest-stall-ms/ { printf "%d", $2; exit }' <<<"$out")"
    echo "$size viewer-goto-frame-ms $(awk -F': ' '/^frame-ms/ { if ($3 > m) m = $3 } END { printf "%.1f", m }' <<<"$out")"
    echo "$size viewer-search-ms $(awk -F': ' '/^work-seconds/ { n++; if (n == 1) { printf "%d", $2 * 1000; exit } }' <<<"$out")"
    echo "$size viewer-sort-ms $(awk -F': ' '/^work-seconds/ { n++; if (n == 2) { printf "%d", $2 * 1000; exit } }' <<<"$out")"
    echo "$size viewer-statistics-ms $(awk -F': ' '/^work-seconds/ { n++; if (n == 3) { printf "%d", $2 * 1000; exit } }' <<<"$out")"
    echo "$size viewer-export-ms $(awk -F': ' '/^work-seconds/ { n++; if (n == 4) { printf "%d", $2 * 1000; exit } }' <<<"$out")"
    echo "$size viewer-search-count-shown-ms $(awk -F': ' '/^search-count-seconds/ { printf "%d", $2 * 1000; exit }' <<<"$out")"
    echo "$size viewer-matches $(awk -F': ' '/^matches/ { print $2; exit }' <<<"$out")"
    echo "$size viewer-peak-mib $(awk '/^peak-kib/ { printf "%d", $2 / 1024 }' <<<"$out")"
    echo "$size ruvel-sort-ms $(wall "$ruvel" sort "$file" amount)"
    echo "$size ruvel-search-count-ms $(wall "$ruvel" search "$file" zebra --count)"
    echo "$size ruvel-stats-amount-ms $(wall "$ruvel" stats "$file" --columns amount)"
    echo "$size ruvel-export-ms $(wall "$ruvel" export "$file" -o "$scratch/cli-export.csv")"
    cmp -s "$scratch/window-export.csv" "$scratch/cli-export.csv" || echo "$size export-differs 1"
    rm -f "$scratch/window-export.csv" "$scratch/cli-export.csv"
  done
done
if command -v soffice >/dev/null; then
  for ((i = 0; i < runs; i++)); do
    rm -rf "$scratch/calc" "$scratch/profile"
    start=$(date +%s%N)
    soffice -env:UserInstallation="file://$scratch/profile" --headless --convert-to csv --outdir "$scratch/calc" \
      "$scratch/orders-100.csv" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    echo "100 calc-load-and-write-ms $(ms "$start" "$end")"
    echo "100 calc-rows-kept $(($(wc -l <"$scratch/calc/orders-100.csv") - 1))"
  done
fi
# Calc in its window: launched on the file as a double click would, every dialog it shows answered
# at once, until its document's window (mapped once the rows are in its sheet; while it loads, a
# window with no title shows a progress bar) is drawn with its rows: a screen whose greater part is
# the sheet's white cells (before, the window is mapped but still the grey of an empty frame).
calc_window() {
  local size="$1" file="$scratch/orders-$1.csv" name start now pid answered="" warned="" mapped="" title white
  title="orders-$size.csv - LibreOffice Calc"
  # (A lock left by a run stopped hard would have Calc ask whether the file is in use.)
  rm -f "$scratch/.~lock.orders-$size.csv#"
  start=$(date +%s%N)
  setsid soffice -env:UserInstallation="file://$scratch/calc-window-profile" --calc --norestore --nologo "$file" >/dev/null 2>&1 &
  pid=$!
  for ((t = 0; t < 12000; t++)); do
    now=$(date +%s%N)
    for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
      name="$(xdotool getwindowname "$w" 2>/dev/null || true)"
      case "$name" in
        "Text Import - "*)
          if [ -z "$answered" ]; then
            echo "$size calc-window-import-dialog-ms $(ms "$start" "$now")"
            answered=1
            xdotool windowfocus --sync "$w" key --window "$w" Return 2>/dev/null || true
          fi ;;
        Warning)
          if [ -z "$warned" ]; then
            echo "$size calc-window-row-limit-warning-ms $(ms "$start" "$now")"
            warned=1
            [ -n "$shots" ] && import -window root "$shots/calc-warning-$size.png" 2>/dev/null
          fi
          xdotool windowfocus --sync "$w" key --window "$w" Return 2>/dev/null || true ;;
        "Tip of the Day"*) xdotool windowfocus --sync "$w" key --window "$w" Escape 2>/dev/null || true ;;
        "$title")
          if [ -z "$mapped" ]; then
            echo "$size calc-window-mapped-ms $(ms "$start" "$now")"
            mapped=1
          fi ;;
      esac
    done
    if [ -n "$mapped" ]; then
      import -window root "$scratch/calc-screen.png" 2>/dev/null || true
      white=$(convert "$scratch/calc-screen.png" -fill black +opaque white -format '%[fx:mean > 0.3 ? 1 : 0]' info: 2>/dev/null || echo 0)
      if [ "$white" = 1 ]; then
        echo "$size calc-window-rows-shown-ms $(ms "$start" "$now")"
        [ -n "$shots" ] && cp "$scratch/calc-screen.png" "$shots/calc-window-$size.png"
        kill -- "-$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        return
      fi
    fi
    sleep 0.05
  done
  echo "$size calc-window-timed-out 1"
  kill -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
if command -v soffice >/dev/null && command -v xdotool >/dev/null; then
  # A first run makes Calc's profile, which the timed runs then find.
  calc_window 100 >/dev/null
  for size in $sizes; do
    [ "$size" -le 1024 ] || continue  # past 1 GiB Calc only reads longer to stop at the same row
    for ((i = 0; i < runs; i++)); do calc_window "$size"; done
  done
fi
SH
chmod +x "$scratch/measure.sh"

xvfb-run -a -s "-screen 0 1280x1024x24" "$scratch/measure.sh" "$runs" "$viewer" "$quicklook" "$ruvel" "$scratch" "100 $(
  for s in $sizes; do [ "$s" = 100 ] || printf '%s ' "$s"; done)" "${SHOTS:+$(cd "$SHOTS" && pwd)}" |
  awk '{ key = $1 " " $2; n[key]++; v[key, n[key]] = $3; order[key] = ++seen } END {
    for (k in n) {
      m = n[k]; for (i = 1; i <= m; i++) a[i] = v[k, i]
      for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
      printf "%-6s %-28s median %s (of %d)\n", k == "" ? "" : substr(k, 1, index(k, " ") - 1), substr(k, index(k, " ") + 1), a[int((m + 1) / 2)], m
    }
  }' | sort -k1,1n -k2,2
