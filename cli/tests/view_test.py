# `ruvel view` and the pager of sort, search and preview, driven on a pseudo-terminal and checked
# on the screen a terminal emulator (pyte) draws from what they write.
#   view_test.py RUVEL SCRATCH_DIR
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_screen import Terminal  # noqa: E402

RUVEL = sys.argv[1]
SCRATCH = sys.argv[2]


def scratch(name, text):
    os.makedirs(SCRATCH, exist_ok=True)
    path = os.path.join(SCRATCH, name)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    return path


def status_line(t):
    return t.line(t.screen.lines - 1)


def cursor_row(t):
    """The data row under the cursor (shown in reverse video): its number as the screen shows it."""
    for y in range(2, t.screen.lines - 1):
        if t.screen.buffer[y][0].reverse:
            return t.line(y).split()[0]
    return None


# Small tables whose answers are known.
PEOPLE = scratch("people.csv", "name,city,amount\n"
                 "Ada,Zürich,30\nBob,Leeds,4\nCleo,Austin,1000\nDan,Zürich,7\nEve,Lyon,55\nFay,Leeds,200\n")
MANY_ROWS = 300_000
LARGE = os.path.join(SCRATCH, "large.csv")


def setUpModule():
    with open(LARGE, "w") as f:
        f.write("id,label,value\n")
        f.writelines("%d,item %d,%d.%02d\n" % (i, i % 97, i % 5000, i % 100) for i in range(1, MANY_ROWS + 1))


class ViewTest(unittest.TestCase):
    def start(self, *arguments, columns=100, lines=30, env=None):
        t = Terminal([RUVEL, "view", *arguments], columns, lines, env)
        self.addCleanup(t.close)
        return t

    def test_first_screen_scrolling_and_going_to_rows(self):
        t = self.start(LARGE)
        t.wait_for(lambda t: "of 300,000" in status_line(t), what="the whole row count")
        header = t.line(0)
        self.assertRegex(header, r"^\s+id\s+label\s+value$")
        self.assertTrue(t.screen.buffer[0][header.index("label")].bold, "the header is bold")
        self.assertRegex(t.line(2), r"^\s*1\s+1\s+item 1\s+1\.01$")
        self.assertEqual(cursor_row(t), "1")
        # Numbers are right-aligned under their header.
        self.assertEqual(len(t.line(2)), len(header))

        t.send("G")
        t.wait_for(lambda t: "row 300,000 of 300,000" in status_line(t))
        self.assertRegex(t.line(t.screen.lines - 2), r"^300000\s+300000\s+item 76\s+0\.00$")
        t.send("\x1b[5~")  # Page Up: the cursor a screen higher, the header still on top
        t.wait_for(lambda t: "row 299,973 of" in status_line(t))
        self.assertRegex(t.line(0), r"^\s+id\s+label")
        t.send("g")
        t.wait_for(lambda t: cursor_row(t) == "1")
        t.send(" ")
        t.wait_for(lambda t: "row 28 of" in status_line(t))
        t.send(":123456\r")
        t.wait_for(lambda t: cursor_row(t) == "123456")
        t.send("\x1bOB\x1bOB")  # Down twice, as the keypad sends it
        t.wait_for(lambda t: cursor_row(t) == "123458")
        t.send("\x1b[<65;10;10M")  # the mouse wheel down
        t.wait_for(lambda t: cursor_row(t) == "123461")
        t.send("q")
        self.assertEqual(t.wait_exit(), 0)

    def test_search_filter_sort_and_statistics(self):
        t = self.start(PEOPLE)
        t.wait_for(lambda t: "row 1 of 6" in status_line(t))
        t.send("/zürich\r")  # forward, in any letter case: Ada is under the cursor, Dan is next
        t.wait_for(lambda t: cursor_row(t) == "4")
        t.send("n")
        t.wait_for(lambda t: cursor_row(t) == "1" and "from the top" in status_line(t))
        t.send("N")
        t.wait_for(lambda t: cursor_row(t) == "4")
        t.send("?leeds\r")  # backward from Dan: Bob
        t.wait_for(lambda t: cursor_row(t) == "2")
        t.send("/nowhere\r")
        t.wait_for(lambda t: "Not found" in status_line(t))

        t.send("&leeds\r")
        t.wait_for(lambda t: "of 2 holding" in status_line(t))
        self.assertEqual([t.line(y).split()[1] for y in (2, 3)], ["Bob", "Fay"])
        self.assertEqual(t.line(4).strip(), "")
        t.send("&\r")
        t.wait_for(lambda t: "of 6" in status_line(t))

        t.send("ll")  # the amount column: sorted as numbers, then again as in the file
        t.send("s")
        t.wait_for(lambda t: "sorted by amount ↑" in status_line(t))
        self.assertEqual([t.line(y).split()[1] for y in range(2, 8)], ["Bob", "Dan", "Ada", "Eve", "Fay", "Cleo"])
        t.send("S")
        t.wait_for(lambda t: "sorted by amount ↓" in status_line(t))
        self.assertEqual(t.line(2).split()[1], "Cleo")
        t.send("S")
        t.wait_for(lambda t: "sorted by" not in status_line(t))  # the path may hold "sorted"
        self.assertEqual(t.line(2).split()[1], "Ada")

        t.send("i")
        t.wait_for(lambda t: "amount (Number, column 3)" in t.text() and "┘" in t.text())
        self.assertIn("Sum", t.text())
        self.assertRegex(t.text(), r"Max\s+1000")
        t.send("x")
        t.wait_for(lambda t: "Sum" not in t.text())
        t.send("q")
        self.assertEqual(t.wait_exit(), 0)

    def test_control_characters_and_wide_characters(self):
        path = scratch("controls.csv", 'a,b,c\n"\x1b[31mred\x1b[0m\x07",日本語,end\nplain,x,end\n')
        t = self.start(path)
        t.wait_for(lambda t: "row 1 of 2" in status_line(t))
        self.assertIn("␛[31mred␛[0m␇", t.line(2))
        self.assertFalse(any(t.screen.buffer[2][x].fg == "red" for x in range(t.screen.columns)))
        # The wide characters take two columns each: the next column starts where it does below.
        self.assertEqual(t.column_of(2, "end"), t.column_of(3, "end"))
        t.send("q")
        self.assertEqual(t.wait_exit(), 0)

    def test_standard_input_is_the_data_and_the_terminal_the_keys(self):
        t = Terminal(["sh", "-c", 'printf "a,b\\n1,x\\n2,y\\n" | "$0" view -', RUVEL], 100, 30)
        self.addCleanup(t.close)
        t.wait_for(lambda t: "standard input · row 1 of 2" in status_line(t))
        t.send("G")
        t.wait_for(lambda t: "row 2 of 2" in status_line(t))
        t.send("r")
        t.wait_for(lambda t: "can’t be read again" in status_line(t))
        t.send("q")
        self.assertEqual(t.wait_exit(), 0)

    def test_follows_appended_rows_and_resizes(self):
        path = scratch("growing.csv", "n,word\n" + "".join("%d,w%d\n" % (i, i) for i in range(1, 6)))
        t = self.start("--follow", path)
        t.wait_for(lambda t: "row 5 of 5" in status_line(t) and "following" in status_line(t))
        with open(path, "a") as f:
            f.write("".join("%d,w%d\n" % (i, i) for i in range(6, 41)))
        t.wait_for(lambda t: "row 40 of 40" in status_line(t), what="the appended rows")
        self.assertRegex(t.line(t.screen.lines - 2), r"^40\s+40\s+w40$")

        t.resize(60, 12)
        t.wait_for(lambda t: "row 40 of 40" in status_line(t) and t.line(10).startswith("40"), what="the smaller screen")
        t.resize(100, 30)
        t.wait_for(lambda t: "row 40 of 40" in status_line(t) and t.line(28).startswith("40"), what="the larger screen")

        # A file renamed over it is read instead.
        replacement = scratch("replacement.csv", "n,word\n1,new\n2,newer\n")
        os.rename(replacement, path)
        t.wait_for(lambda t: "of 2" in status_line(t) and "newer" in t.text(), what="the replaced file")
        t.send("q")
        self.assertEqual(t.wait_exit(), 0)


class RestoringTest(unittest.TestCase):
    """Whatever ends the view, the terminal is as it was: the main screen back and its modes."""

    def run_until(self, end):
        script = ('echo before the view; "$0" view "$1"; echo "ended with $?"; '
                  'stty -a | tr " ;" "\\n\\n" | grep -x -e icanon -e -icanon -e echo -e -echo | tr "\\n" " "; '
                  'echo; sleep 30')
        t = Terminal(["sh", "-c", script, RUVEL, PEOPLE], 100, 30)
        self.addCleanup(t.close)
        # Indexed: Ctrl-C while indexing would stop the indexing instead.
        t.wait_for(lambda t: t.screen.on_alternate and "row 1 of 6" in status_line(t) and "indexing" not in status_line(t))
        end(t)
        t.wait_for("ended with", what="the end of the view")
        t.wait_for("icanon echo", what="the terminal's modes as they were")
        self.assertFalse(t.screen.on_alternate)
        self.assertIn("before the view", t.line(0))
        self.assertFalse(t.screen.cursor.hidden)
        return t.text()

    def test_q_ctrl_c_and_signals(self):
        self.assertIn("ended with 0", self.run_until(lambda t: t.send("q")))
        self.assertIn("ended with 130", self.run_until(lambda t: t.send("\x03")))

        def terminate(t, which):
            shell = t.pid
            with open("/proc/%d/task/%d/children" % (shell, shell)) as f:
                children = f.read().split()
            os.kill(int(children[0]), which)

        self.assertIn("ended with 143", self.run_until(lambda t: terminate(t, signal.SIGTERM)))
        self.assertIn("ended with 129", self.run_until(lambda t: terminate(t, signal.SIGHUP)))


class PagerTest(unittest.TestCase):
    def test_results_longer_than_the_screen_open_the_view(self):
        t = Terminal([RUVEL, "sort", LARGE, "value", "--descending"], 100, 30)
        self.addCleanup(t.close)
        t.wait_for(lambda t: "sorted by value ↓" in status_line(t) and "of 300,000" in status_line(t))
        self.assertRegex(t.line(2), r"4999\.99$")
        t.send("q")
        self.assertEqual(t.wait_exit(), 0)

        t = Terminal([RUVEL, "search", LARGE, "item 96", "--no-pager"], 100, 30)
        self.addCleanup(t.close)
        self.assertEqual(t.wait_exit(), 0)
        self.assertFalse(t.screen.on_alternate)
        self.assertRegex(t.line(2), r"^\s*96\s+96\s+item 96")

        # A terminal that cannot move its cursor gets the table printed, and no view.
        t = Terminal([RUVEL, "sort", LARGE, "value"], 100, 30, env={"TERM": "dumb"})
        self.addCleanup(t.close)
        self.assertEqual(t.wait_exit(), 0)
        self.assertIn("--rows N shows more", t.text())
        t = Terminal([RUVEL, "view", LARGE], 100, 30, env={"TERM": "dumb"})
        self.addCleanup(t.close)
        self.assertEqual(t.wait_exit(), 1)
        self.assertIn("can’t show a full screen", t.text())

        # A result that fits is printed as before.
        t = Terminal([RUVEL, "search", PEOPLE, "leeds"], 100, 30)
        self.addCleanup(t.close)
        self.assertEqual(t.wait_exit(), 0)
        self.assertIn("Fay", t.text())

        t = Terminal([RUVEL, "preview", LARGE], 100, 30)
        self.addCleanup(t.close)
        t.wait_for(lambda t: "row 1 of 500" in status_line(t))
        t.send("G")
        t.wait_for(lambda t: "row 500 of 500" in status_line(t))
        t.send("q")
        self.assertEqual(t.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
