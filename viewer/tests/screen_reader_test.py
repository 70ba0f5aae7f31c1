#!/usr/bin/python3
"""What a screen reader hears of the viewer's table, over AT-SPI: moving the focused cell with the
arrows gives each cell the keyboard focus in turn, announced with the cell's name (what it shows)
and description (its column and the row's number in the file), as a table cell of a table.

    screen_reader_test.py VIEWER FILE

Run inside a D-Bus session with a display (dbus-run-session, xvfb-run), the accessibility bus
started on demand. Exits 77 when GObject introspection's AT-SPI bindings are missing.
"""
import os
import subprocess
import sys
import tempfile

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError) as error:
    print(f"skipped: no AT-SPI bindings ({error})")
    sys.exit(77)

viewer, sample = sys.argv[1], sys.argv[2]
folder = tempfile.mkdtemp(prefix="ruvel-screen-reader-")
ready = os.path.join(folder, "ready")
finished = os.path.join(folder, "finished")

# The keys pressed, and what each focused cell must be announced as: its name and description.
presses = ["Right", "Down", "Right", "End"]
expected = [
    ("10001", "order_id, row 1"),
    ("10002", "order_id, row 2"),
    ("2026-03-11", "date, row 2"),
    ("Gift wrap; card says \"Happy birthday!\"", "notes, row 2"),
]

steps = ["wait-indexed", f"wait-file {ready}"]
steps += [f"press {key}" for key in presses]
steps += [f"wait-file {finished}"]
arguments = [viewer]
for step in steps:
    arguments += ["--step", step]
arguments.append(sample)
environment = dict(os.environ, GDK_BACKEND="x11", GSK_RENDERER="cairo", GSETTINGS_BACKEND="memory",
                   XDG_DATA_HOME=os.path.join(folder, "data"), LC_ALL="C.UTF-8", GTK_THEME="")
environment.pop("GTK_A11Y", None)
program = subprocess.Popen(arguments, env=environment)

Atspi.init()
heard = []
loop = GLib.MainLoop()


def focused(event):
    if event.detail1 != 1:
        return
    cell = event.source
    try:
        if cell.get_process_id() != program.pid:
            return
        heard.append((cell.get_name(), cell.get_description(), cell.get_role()))
    except GLib.Error as error:
        # An object gone by the time it is asked about (a row the focus passed through).
        heard.append(("", str(error), None))
        return
    if len([h for h in heard if h[2] in cellRoles]) >= len(expected):
        loop.quit()


cellRoles = (Atspi.Role.LABEL, Atspi.Role.TABLE_CELL)
listener = Atspi.EventListener.new(focused)
listener.register("object:state-changed:focused")


def application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == program.pid:
            return app
    return None


# The window is on the bus once the application shows in the desktop's list; then the keys go.
def look():
    if program.poll() is not None:
        loop.quit()
        return False
    if application() is not None and not os.path.exists(ready):
        open(ready, "w").close()
    return True


GLib.timeout_add(100, look)
GLib.timeout_add_seconds(60, loop.quit)
loop.run()
open(finished, "w").close()
status = program.wait(timeout=60)

failures = []
if status != 0:
    failures.append(f"the viewer exited with {status}")
if not os.path.exists(ready):
    failures.append("the viewer never showed on the accessibility bus")
# The focus may pass through a row on its way to a cell; the cells come in order.
cells = [(name, description) for name, description, role in heard if role in cellRoles]
if cells != expected:
    failures.append(f"announced {heard}, expected {expected}")
print("announced:", heard)
for message in failures:
    print(message)
sys.exit(1 if failures else 0)
