#!/usr/bin/env python3
# Two builds' viewer and `ruvel view` on one record of 16.7 million empty fields (16 MiB of
# commas) and a short row, in the same run: time to the first rows on screen and peak resident
# memory, best of three, beside the same steps over a file of two short rows.
#   The viewer (under xvfb-run): first rows, then scrolled to the far right; its time is the one
#   it reports itself (first-rows-seconds), its memory /usr/bin/time's.
#   ruvel view (on a 100 x 12 pseudo-terminal, through cli/tests/terminal_screen.py with Debian's
#   python3-pyte): from its start until the status line shows the rows, then `$` (the last
#   column) and `q`; its memory from wait4.
# Usage: bench/wide_row_view.py BEFORE_BUILD AFTER_BUILD (build folders holding cli/ruvel and
# viewer/ruvel-viewer). Environment: SCRATCH (default /tmp/ruvel-bench-wide-row); the files made
# there are removed on every way out.
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli", "tests"))
from terminal_screen import Terminal  # noqa: E402

builds = [os.path.realpath(b) for b in sys.argv[1:3]]
scratch = os.environ.get("SCRATCH", "/tmp/ruvel-bench-wide-row")
os.makedirs(scratch, exist_ok=True)
wide = os.path.join(scratch, "wide-row.csv")
small = os.path.join(scratch, "two-rows.csv")


def viewer(build, path):
    environment = dict(os.environ, GSETTINGS_BACKEND="memory", GTK_A11Y="none", GDK_BACKEND="x11")
    with tempfile.NamedTemporaryFile("r") as peak:
        out = subprocess.run(["xvfb-run", "-a", "/usr/bin/time", "-o", peak.name, "-f", "%M",
                              os.path.join(build, "viewer", "ruvel-viewer"), "--step", "size 800x600",
                              "--step", "wait-indexed", "--step", "state", "--step", "sideways 100000000",
                              "--step", "sleep 300", path],
                             capture_output=True, text=True, env=environment).stdout
        kib = int(peak.read().split()[-1])
    return float(re.search(r"first-rows-seconds: ([0-9.e-]+)", out).group(1)), kib


def view(build, path, last):
    start = time.monotonic()
    t = Terminal([os.path.join(build, "cli", "ruvel"), "view", path], 100, 12)
    try:
        t.wait_for(lambda t: "row 1 of 2" in t.line(t.screen.lines - 1), timeout=300)
        first = time.monotonic() - start
        t.send("$")
        t.wait_for(lambda t: t.line(0).endswith(last), timeout=300)
        t.send("q")
        while True:
            t.read(0.05)
            pid, status, usage = os.wait4(t.pid, os.WNOHANG)
            if pid:
                t.status = status
                return first, usage.ru_maxrss
    finally:
        t.close()


try:
    with open(wide, "w") as f:
        f.write("a" + "," * 16_700_000 + "\nb,c\n")
    with open(small, "w") as f:
        f.write("a,,,\nb,c\n")
    print("| case | file | before | after |")
    print("|---|---|---|---|")
    for name, run in (("viewer", lambda b, p, last: viewer(b, p)), ("ruvel view", view)):
        for label, path, last in (("two short rows", small, "Column 4"), ("16.7 M empty fields", wide, "Column 16700001")):
            cells = []
            for build in builds:
                runs = [run(build, path, last) for _ in range(3)]
                cells.append("%.2f s, %d MB" % (min(r[0] for r in runs), min(r[1] for r in runs) // 1024))
            print("| %s | %s | %s | %s |" % (name, label, cells[0], cells[1]))
finally:
    for path in (wide, small):
        if os.path.exists(path):
            os.remove(path)
