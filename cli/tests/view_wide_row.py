# `ruvel view` on a pseudo-terminal over a file of two rows, "a,..." and "b,c" (the first may hold
# millions of fields): it shows the first rows, goes to the last column and back to the first,
# and quits normally.
#   view_wide_row.py RUVEL FILE LAST_COLUMN_NAME
# Prints the program's peak resident memory in KiB and ends with status 0 when it did all that;
# else prints what the screen showed and ends with status 1.
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_screen import Terminal  # noqa: E402

ruvel, path, last = sys.argv[1], sys.argv[2], sys.argv[3]
t = Terminal([ruvel, "view", path], 100, 12)
try:
    t.wait_for(lambda t: "row 1 of 2" in t.line(t.screen.lines - 1), timeout=60, what="the first rows")
    t.wait_for(lambda t: t.line(2).split()[:2] == ["1", "a"], what="the first row's first field")
    t.send("$")
    t.wait_for(lambda t: t.line(0).endswith(last), timeout=60, what="the last column")
    t.send("0")
    t.wait_for(lambda t: t.line(3).split()[:3] == ["2", "b", "c"], what="the first columns again")
    t.send("q")
    deadline = time.monotonic() + 60
    while True:
        t.read(0.05)
        pid, status, usage = os.wait4(t.pid, os.WNOHANG)
        if pid:
            t.status = status
            break
        if time.monotonic() > deadline:
            raise AssertionError("ruvel view did not end:\n" + t.text())
    if os.waitstatus_to_exitcode(status) != 0:
        raise AssertionError("ruvel view ended with status %d:\n%s" % (os.waitstatus_to_exitcode(status), t.text()))
    print(usage.ru_maxrss)
except AssertionError as failure:
    print(failure)
    sys.exit(1)
finally:
    t.close()
