# A program run on a pseudo-terminal, its output read through pyte's terminal emulator, for the
# tests and the benchmark of `ruvel view`: keys in, the screen as a person would see it out.
import copy
import fcntl
import os
import pty
import select
import signal
import struct
import termios
import time

import pyte


class AlternateScreen(pyte.Screen):
    """pyte's screen with the alternate screen (mode 1049) a full-screen program draws on: leaving
    it brings back what was on the main screen."""

    ALTERNATE = 1049 << 5  # pyte shifts private modes by 5

    def __init__(self, columns, lines):
        super().__init__(columns, lines)
        self.saved = None

    def set_mode(self, *modes, **kwargs):
        if kwargs.get("private") and 1049 in modes and self.saved is None:
            self.saved = (copy.deepcopy(self.buffer), copy.copy(self.cursor))
            self.erase_in_display(2)
        super().set_mode(*modes, **kwargs)

    def reset_mode(self, *modes, **kwargs):
        if kwargs.get("private") and 1049 in modes and self.saved is not None:
            self.buffer, self.cursor = self.saved
            self.saved = None
            self.dirty.update(range(self.lines))
        super().reset_mode(*modes, **kwargs)

    # Scrolling a region up or down (SU, SD), which ncurses uses to scroll the rows and pyte
    # does not know.
    def scroll_up(self, count=None, **kwargs):
        self._scroll(count or 1)

    def scroll_down(self, count=None, **kwargs):
        self._scroll(-(count or 1))

    def _scroll(self, count):
        top, bottom = self.margins or (0, self.lines - 1)
        self.dirty.update(range(self.lines))
        rows = [self.buffer[y] for y in range(top, bottom + 1)]
        for y in range(top, bottom + 1):
            self.buffer.pop(y, None)
        for k, row in enumerate(rows):
            y = top + k - count
            if top <= y <= bottom:
                self.buffer[y] = row

    @property
    def on_alternate(self):
        return self.saved is not None


class Stream(pyte.ByteStream):
    csi = dict(pyte.ByteStream.csi, S="scroll_up", T="scroll_down")


class Terminal:
    def __init__(self, argv, columns=100, lines=30, env=None):
        environment = dict(os.environ)
        environment.update({"TERM": "xterm-256color", "LC_ALL": "C.UTF-8"})
        environment.pop("NO_COLOR", None)
        environment.update(env or {})
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", lines, columns, 0, 0))
            os.execvpe(argv[0], argv, environment)
        self.screen = AlternateScreen(columns, lines)
        self.stream = Stream(self.screen)
        self.status = None
        self.closed = False

    def read(self, timeout):
        """Feeds what the program wrote within `timeout` seconds to the screen."""
        if self.closed:
            return False
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        if not data:
            self.closed = True
            return False
        self.stream.feed(data)
        return True

    def text(self):
        return "\n".join(self.screen.display)

    def line(self, y):
        return self.screen.display[y].rstrip()

    def column_of(self, y, text):
        """The screen column where `text` starts on line y (wide characters take two)."""
        cells = self.screen.buffer[y]
        for x in range(self.screen.columns):
            if "".join(cells[x + k].data for k in range(len(text))) == text:
                return x
        return None

    def wait_for(self, predicate, timeout=20, what=""):
        """Reads until `predicate(self)` holds (a text: until the screen shows it), at most
        `timeout` seconds; fails with the screen otherwise."""
        check = (lambda t: predicate in t.text()) if isinstance(predicate, str) else predicate
        deadline = time.monotonic() + timeout
        while True:
            if check(self):
                return
            if time.monotonic() > deadline:
                raise AssertionError("the screen never showed %s:\n%s" % (what or repr(predicate), self.text()))
            if not self.read(0.05) and self.closed:
                if check(self):
                    return
                raise AssertionError("the program ended before the screen showed %s:\n%s" % (what or repr(predicate), self.text()))

    def send(self, keys):
        os.write(self.fd, keys.encode() if isinstance(keys, str) else keys)

    def resize(self, columns, lines):
        # Setting the size on the terminal signals SIGWINCH to its foreground processes.
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", lines, columns, 0, 0))
        self.screen.resize(lines, columns)

    def wait_exit(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.read(0.05)
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                while self.read(0.05):
                    pass
                self.status = status
                return os.waitstatus_to_exitcode(status)
        os.kill(self.pid, signal.SIGKILL)
        raise AssertionError("the program did not end:\n" + self.text())

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        os.close(self.fd)
