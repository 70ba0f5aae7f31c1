#!/usr/bin/python3
# `ruvel view` as its user meets it, on a pseudo-terminal read through pyte (cli/tests/
# terminal_screen.py), in one run beside its peers:
#   - the first screen of a generated 1 GiB file, against `ruvel preview --no-pager` of the same
#     file printing its table on the same terminal, and against VisiData (Debian's visidata);
#   - on the 100 MiB orders file, once indexed: a key press to the redrawn screen for scrolling
#     (Page Down, Down, End, Home), sorting by a column against `ruvel sort` of the file, and
#     finding a text (/ and &) against `ruvel search --count`;
#   - peak memory (VmHWM) and anonymous memory against the file's size, ruvel's and VisiData's.
# The first screen is timed on the bytes the program writes (from its start to the bytes of the
# first data row and of the status line, which is drawn last; for preview, to its end), so that the
# terminal emulator's own reading does not count. Keys are timed from the key written to the
# emulator's screen showing the answer in its status line (drawn last), the emulator's reading of
# the redrawn screen included: an upper bound.
#
# Usage: bench/view_bench.py [path/to/ruvel]   (default build/cli/ruvel)
# Environment: SCRATCH (default /tmp/ruvel-bench-view), RUNS (default 5). VisiData is measured
# when /usr/bin/vd is installed (apt-get install visidata); it is a peer, never a dependency.
# Every ruvel run scans its file (RUVEL_NO_CACHE=1), except for the last figure: the view's
# second opening of the 1 GiB file, from the index its first opening saved (in a scratch cache).
# The generated files are removed at the end.
import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import termios
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "cli", "tests"))
from terminal_screen import Terminal  # noqa: E402

ruvel = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/cli/ruvel")
scratch = os.environ.get("SCRATCH", "/tmp/ruvel-bench-view")
runs = int(os.environ.get("RUNS", "5"))
visidata = shutil.which("vd") if os.path.exists("/usr/bin/vd") else None
COLUMNS, LINES = 120, 30


def status(t):
    return t.line(t.screen.lines - 1)


def memory(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmHWM", "VmRSS", "RssAnon", "RssFile"):
                fields[key] = int(value.split()[0]) // 1024  # MiB
    return fields


def median_ms(times):
    return statistics.median(times) * 1000


def run_command(argv):
    start = time.monotonic()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.monotonic() - start


def raw_first_screen(argv, needles):
    """Seconds from starting `argv` on a terminal until its output holds every one of `needles`
    (bytes), or until it ends when there are none; the program is then ended."""
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", LINES, COLUMNS, 0, 0))
        os.environ.update({"TERM": "xterm-256color", "LC_ALL": "C.UTF-8"})
        os.execv(argv[0], argv)
    data = b""
    while True:
        ready, _, _ = select.select([fd], [], [], 60)
        if not ready:
            raise AssertionError("%s showed nothing more after %r" % (argv, data[-200:]))
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            chunk = b""
        data += chunk
        if (needles and all(n in data for n in needles)) or not chunk:
            break
    seconds = time.monotonic() - start
    os.kill(pid, signal.SIGTERM)
    os.waitpid(pid, 0)
    os.close(fd)
    return seconds


def first_screen(argv, shown):
    """Seconds from starting `argv` on a terminal to the screen showing `shown(t)`, and the
    terminal, still running."""
    start = time.monotonic()
    t = Terminal(argv, COLUMNS, LINES)
    t.wait_for(shown, timeout=600)
    return time.monotonic() - start, t


def quit(t, keys):
    t.send(keys)
    try:
        t.wait_exit(30)
    finally:
        t.close()


def key_time(t, keys, shown):
    start = time.monotonic()
    t.send(keys)
    t.wait_for(shown, timeout=600)
    return time.monotonic() - start


def indexed_after(argv, env):
    """Seconds from starting the view to its status line saying the file is indexed."""
    start = time.monotonic()
    t = Terminal(argv, COLUMNS, LINES, env)
    t.wait_for(lambda t: "row 1 of" in status(t) and "indexing" not in status(t), timeout=600)
    seconds = time.monotonic() - start
    quit(t, "q")
    return seconds


def main():
    os.makedirs(scratch, exist_ok=True)
    os.environ["RUVEL_NO_CACHE"] = "1"
    os.environ["XDG_CACHE_HOME"] = os.path.join(scratch, "cache")
    orders = os.path.join(scratch, "orders.csv")
    big = os.path.join(scratch, "big.csv")
    try:
        print("Generating the files ...", file=sys.stderr)
        subprocess.run([sys.executable, os.path.join(here, "peers", "make_orders.py"), orders], check=True)
        with open(orders, "rb") as f:
            header = f.readline()
            body = f.read()
        with open(big, "wb") as f:
            f.write(header)
            while f.tell() < 1024 ** 3:
                f.write(body)
        del body
        for path in (orders, big):  # read once, so that every program finds them in the page cache
            subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
        mib = lambda path: os.path.getsize(path) / 1024 ** 2
        print("orders.csv %.0f MiB, big.csv %.0f MiB; %d runs each; terminal %dx%d"
              % (mib(orders), mib(big), runs, COLUMNS, LINES))
        first_row = "47726.59"

        # The first screen of 1 GiB.
        view_times, preview_times, vd_times = [], [], []
        for _ in range(runs * 2 + 1):
            view_times.append(raw_first_screen([ruvel, "view", big], [first_row.encode(), b"row 1 of"]))
            preview_times.append(raw_first_screen([ruvel, "preview", "--no-pager", big], []))
            if visidata:
                vd_times.append(raw_first_screen([visidata, big], [first_row.encode()]))
        print("\nFirst screen of the 1 GiB file (median of %d)" % (runs * 2 + 1))
        print("  ruvel view                 %8.1f ms  %.2f x preview" % (median_ms(view_times), statistics.median(view_times) / statistics.median(preview_times)))
        print("  ruvel preview --no-pager   %8.1f ms" % median_ms(preview_times))
        if vd_times:
            print("  VisiData                   %8.1f ms  %.2f x preview" % (median_ms(vd_times), statistics.median(vd_times) / statistics.median(preview_times)))

        # Memory of 1 GiB, once indexed, and how long the indexing took.
        start = time.monotonic()
        t = Terminal([ruvel, "view", big], COLUMNS, LINES)
        t.wait_for(lambda t: "row 1 of" in status(t) and "indexing" not in status(t), timeout=600)
        big_indexed = time.monotonic() - start
        big_memory = memory(t.pid)
        quit(t, "q")
        # The same with the store of saved indexes: the first opening scans and saves, the next
        # takes the saved index.
        cached = {"RUVEL_NO_CACHE": ""}
        first_saved = indexed_after([ruvel, "view", big], cached)
        from_saved = statistics.median(indexed_after([ruvel, "view", big], cached) for _ in range(runs))

        # Keys on the 100 MiB file, once indexed.
        indexed_at, t = first_screen([ruvel, "view", orders],
                                     lambda t: "row 1 of 1,014,884" in status(t) and "indexing" not in status(t))
        scroll = {"Page Down": [], "Down": [], "End": [], "Home": []}
        row = 1
        for _ in range(runs * 8):
            row += LINES - 3
            scroll["Page Down"].append(key_time(t, "\x1b[6~", lambda t, r=row: "row {:,} of".format(r) in status(t)))
            row += 1
            scroll["Down"].append(key_time(t, "\x1bOB", lambda t, r=row: "row {:,} of".format(r) in status(t)))
        for _ in range(runs):
            scroll["End"].append(key_time(t, "G", lambda t: "row 1,014,884 of" in status(t)))
            scroll["Home"].append(key_time(t, "g", lambda t: "row 1 of" in status(t)))
        t.send("l")  # the amount column
        sort_view, search_view, filter_view = [], [], []
        for _ in range(runs):
            sort_view.append(key_time(t, "s", lambda t: "sorted by amount" in status(t) and "Sorting" not in status(t)))
            key_time(t, "s", lambda t: "sorted" not in status(t))
            key_time(t, "g", lambda t: "row 1 of" in status(t))
            search_view.append(key_time(t, "/zebra crossing\r",
                                        lambda t: "Searching" not in status(t) and "row 1 of" not in status(t)
                                        and "/zebra" not in status(t)))
            filter_view.append(key_time(t, "&zebra crossing\r", lambda t: "holding" in status(t)))
            key_time(t, "&\r", lambda t: "holding" not in status(t))
        # Sorted and filtered again for the memory reading.
        key_time(t, "S", lambda t: "sorted by amount" in status(t) and "Sorting" not in status(t))
        key_time(t, "&ken\r", lambda t: "holding" in status(t) or "No row" in status(t))
        orders_memory = memory(t.pid)
        quit(t, "q")

        # Page Down on a table as wide as a table gets (2,048 columns, 2,000 rows).
        wide = os.path.join(scratch, "wide.csv")
        with open(wide, "w") as f:
            f.write(",".join("c%d" % c for c in range(2048)) + "\n")
            f.writelines(",".join(str((r * 7 + c) % 1000) for c in range(2048)) + "\n" for r in range(2000))
        t = Terminal([ruvel, "view", wide], COLUMNS, LINES)
        t.wait_for(lambda t: "row 1 of 2,000" in status(t) and "indexing" not in status(t), timeout=600)
        wide_scroll = []
        row = 1
        for _ in range(runs * 4):
            row += LINES - 3
            wide_scroll.append(key_time(t, "\x1b[6~", lambda t, r=row: "row {:,} of".format(r) in status(t)))
        quit(t, "q")
        os.remove(wide)

        sort_command = [run_command([ruvel, "sort", orders, "amount"]) for _ in range(runs)]
        count_command = [run_command([ruvel, "search", orders, "zebra crossing", "--count"]) for _ in range(runs)]

        print("\nKey press to redrawn screen, 100 MiB file indexed (median / worst of the presses)")
        for name, times in scroll.items():
            print("  %-26s %8.1f ms / %.1f ms" % (name, median_ms(times), max(times) * 1000))
        print("  Page Down, 2,048 columns   %8.1f ms / %.1f ms" % (median_ms(wide_scroll), max(wide_scroll) * 1000))
        print("  s (sort by amount)         %8.1f ms  %.2f x ruvel sort (%.1f ms)"
              % (median_ms(sort_view), statistics.median(sort_view) / statistics.median(sort_command), median_ms(sort_command)))
        print("  /zebra crossing            %8.1f ms  %.2f x ruvel search --count (%.1f ms)"
              % (median_ms(search_view), statistics.median(search_view) / statistics.median(count_command), median_ms(count_command)))
        print("  &zebra crossing            %8.1f ms  %.2f x ruvel search --count"
              % (median_ms(filter_view), statistics.median(filter_view) / statistics.median(count_command)))
        print("  (the view indexed the file %.0f ms after it started)" % (indexed_at * 1000))

        print("\nIndexed behind the first screen, 1 GiB file: %.0f ms scanned; with saved indexes %.0f ms "
              "(the first opening, which saves) and %.0f ms (the next, from the saved index)"
              % (big_indexed * 1000, first_saved * 1000, from_saved * 1000))

        print("\nMemory (MiB): peak resident (VmHWM), and at the end resident anonymous / file pages")
        print("  ruvel view, 1 GiB indexed             %6d   %6d / %d   (file %.0f MiB)"
              % (big_memory["VmHWM"], big_memory["RssAnon"], big_memory["RssFile"], mib(big)))
        print("  ruvel view, 100 MiB sorted, filtered  %6d   %6d / %d   (file %.0f MiB)"
              % (orders_memory["VmHWM"], orders_memory["RssAnon"], orders_memory["RssFile"], mib(orders)))

        if visidata:
            # VisiData reads every row into memory before it is done loading.
            start = time.monotonic()
            t = Terminal([visidata, orders], COLUMNS, LINES)
            t.wait_for(lambda t: first_row in t.text(), timeout=600)
            shown = time.monotonic() - start
            t.wait_for(lambda t: "1014884 rows" in status(t) and "loading" not in status(t), timeout=900)
            loaded = time.monotonic() - start
            vd_memory = memory(t.pid)
            quit(t, "gq")
            print("  VisiData, 100 MiB loaded              %6d   %6d / %d   (first screen %.0f ms, loaded %.1f s)"
                  % (vd_memory["VmHWM"], vd_memory["RssAnon"], vd_memory["RssFile"], shown * 1000, loaded))
    finally:
        for path in (orders, big):
            try:
                os.remove(path)
            except OSError:
                pass
        shutil.rmtree(os.path.join(scratch, "cache"), ignore_errors=True)


if __name__ == "__main__":
    main()
