"""Drivers for the rack console's tests in the rack test root.

AreaStandin runs rack/lib's area_standin (the daemon's side of the shared
areas) inside a RackSandbox and talks to it by its line commands.
ConsoleTerminal runs a program (the console) on a pseudo-terminal driven by
pexpect and renders what it writes with pyte at 80x25, as a VT100 would.
Screens compare with golden text files (UPDATE_GOLDEN=1 rewrites them).
Every wait is bounded; close() ends what was started.
"""

import os
import select
import signal
import subprocess
import time

import pexpect
import pyte

COLUMNS = 80
ROWS = 25
# The bound on a wait for the console (a hang stops there; a loaded machine may be slow).
WAIT = 60


class AreaStandin:
    """The daemon's side: both areas, the configuration, the signal counts."""

    def __init__(self, sandbox, only_config=False, config="/var/conf/config"):
        argv = ["/bin/area_standin", "--config", config] + (["--only-config"] if only_config else [])
        self.process = sandbox.start(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self._buffer = b""
        line = self._line()
        if not line.startswith("ready "):
            raise AssertionError("area_standin did not start: %r" % line)
        self.pid = int(line.split()[1])

    def _line(self):
        deadline = time.monotonic() + WAIT
        while b"\n" not in self._buffer:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            if not ready:
                raise AssertionError("area_standin gave no answer")
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                raise AssertionError("area_standin ended")
            self._buffer += chunk
        line, _, self._buffer = self._buffer.partition(b"\n")
        return line.decode(errors="replace")

    def command(self, text):
        self.process.stdin.write((text + "\n").encode())
        self.process.stdin.flush()
        answer = self._line()
        if answer.startswith("error"):
            raise AssertionError("area_standin: %s: %s" % (text, answer))
        return answer

    def set(self, field, value):
        self.command("set %s %s" % (field, value))

    def get(self, field):
        return self.command("get " + field)

    def counts(self):
        words = self.command("counts").split()
        return {words[i]: int(words[i + 1]) for i in range(0, len(words), 2)}

    def wait_for(self, check, what, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if check():
                return
            time.sleep(0.05)
        raise AssertionError("area_standin never saw " + what)

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b"quit\n")
                self.process.stdin.flush()
                self.process.wait(timeout=WAIT)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()


class ConsoleTerminal:
    """A program on an 80x25 terminal: keys in, the rendered screen out."""

    def __init__(self, sandbox, argv=("/bin/console",)):
        command = sandbox.inside_argv(list(argv))
        self.child = pexpect.spawn(command[0], command[1:], env=sandbox.environment(),
                                   dimensions=(ROWS, COLUMNS))
        self.screen = pyte.Screen(COLUMNS, ROWS)
        self.stream = pyte.ByteStream(self.screen)
        self.transcript = b""

    def _pump(self, timeout):
        try:
            data = self.child.read_nonblocking(4096, timeout=timeout)
        except pexpect.TIMEOUT:
            return False
        except pexpect.EOF:
            return None
        self.transcript += data
        self.stream.feed(data)
        return True

    def send(self, keys):
        self.child.send(keys)

    def text(self):
        """The screen as 25 lines without trailing blanks."""
        return "\n".join(line.rstrip() for line in self.screen.display)

    def shows(self, text):
        """Whether the screen shows `text` (blanks at line ends count)."""
        return text in "\n".join(self.screen.display)

    def wait_text(self, text, timeout=WAIT):
        """Waits (bounded) until the screen shows `text`; returns the screen."""
        deadline = time.monotonic() + timeout
        while not self.shows(text):
            left = deadline - time.monotonic()
            if left <= 0 or self._pump(min(left, 0.2)) is None:
                if self.shows(text):
                    break
                raise AssertionError("screen never showed %r; it shows:\n%s" % (text, self.text()))
        return self.text()

    def log_in(self, name, password):
        """Answers the login prompts; returns once the main menu's footer shows."""
        self.wait_text("Login: ")
        self.send(name + "\r")
        self.wait_text("Password: ")
        self.send(password + "\r")
        self.wait_text(" [Q] Quit Session")
        return self

    def wait_screen(self, check, what, timeout=WAIT):
        """Waits (bounded) until check(screen text) holds; returns the screen."""
        deadline = time.monotonic() + timeout
        while not check(self.text()):
            left = deadline - time.monotonic()
            if left <= 0 or self._pump(min(left, 0.2)) is None:
                if check(self.text()):
                    break
                raise AssertionError("screen never showed %s; it shows:\n%s" % (what, self.text()))
        return self.text()

    def wait_quiet(self, quiet=0.3, timeout=WAIT):
        """Reads until nothing arrives for `quiet` seconds; returns the screen."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self._pump(quiet):
                break
        return self.text()

    def wait_exit(self, timeout=WAIT):
        """Reads to the end of output; the exit status."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self._pump(0.2) is None:
                # Output ended: the program is exiting; reap it however
                # slowly a loaded machine lets it go.
                self.child.wait()
                break
        self.close()
        return self.child.exitstatus

    def close(self):
        # SIGKILL and a wait rather than pexpect's terminate(), whose short
        # fixed delays give up on a child that a loaded machine is slow to end.
        if self.child.isalive():
            self.child.kill(signal.SIGKILL)
            self.child.wait()
        self.child.close()


class TmuxTerminal:
    """A program in a detached tmux session at 80x25, as a new user would
    see it: keys by send-keys, the screen by capture-pane. close() ends the
    session's server."""

    def __init__(self, sandbox, argv=("/bin/console",), name="console"):
        self.session = "%s-%d" % (name, os.getpid())
        self.server = ["tmux", "-L", self.session]
        command = " ".join("'%s'" % a for a in sandbox.inside_argv(list(argv)))
        subprocess.run(self.server + ["new-session", "-d", "-s", self.session, "-x", str(COLUMNS), "-y",
                                      str(ROWS), command],
                       check=True, timeout=WAIT, env=dict(os.environ, TERM="xterm"))

    def text(self):
        """The pane as 25 lines without trailing blanks."""
        captured = subprocess.run(self.server + ["capture-pane", "-p", "-t", self.session], capture_output=True,
                                  timeout=WAIT, check=True)
        lines = captured.stdout.decode().split("\n")[:ROWS]
        lines += [""] * (ROWS - len(lines))
        return "\n".join(line.rstrip() for line in lines)

    def wait_screen(self, check, what, timeout=WAIT):
        """Waits (bounded) until check(pane text) holds; returns that pane."""
        deadline = time.monotonic() + timeout
        while not check(pane := self.text()):
            if time.monotonic() > deadline:
                raise AssertionError("tmux never showed %s:\n%s" % (what, pane))
            time.sleep(0.1)
        return pane

    def wait_quiet(self, quiet=0.3, timeout=WAIT):
        """Waits until the pane has not changed for `quiet` seconds; returns it."""
        deadline = time.monotonic() + timeout
        pane = self.text()
        while time.monotonic() < deadline:
            time.sleep(quiet)
            if (now := self.text()) == pane:
                break
            pane = now
        return pane

    def wait_text(self, text, timeout=WAIT):
        return self.wait_screen(lambda pane: text.rstrip() in pane, repr(text), timeout)

    def keys(self, *typed):
        subprocess.run(self.server + ["send-keys", "-t", self.session] + list(typed), check=True, timeout=WAIT)

    def close(self):
        subprocess.run(self.server + ["kill-server"], timeout=WAIT)


def check_golden_screen(test, folder, name, terminal, normalize=lambda screen: screen):
    """Waits (bounded) until `terminal`'s screen, passed through `normalize`,
    is the golden file `name`.txt in `folder`, so that a screen still being
    drawn is not compared; a screen that never gets there fails with its
    difference."""
    if os.environ.get("UPDATE_GOLDEN"):
        return check_golden(test, folder, name, normalize(terminal.wait_quiet()))
    with open(os.path.join(folder, name + ".txt")) as f:
        golden = f.read().rstrip("\n")
    try:
        terminal.wait_screen(lambda screen: normalize(screen).rstrip("\n") == golden, f"the screen {name}")
    except AssertionError:
        pass
    check_golden(test, folder, name, normalize(terminal.text()))


def check_golden(test, folder, name, text):
    """Compares a screen (without its empty last rows) with the golden file
    `name`.txt in `folder`."""
    path = os.path.join(folder, name + ".txt")
    text = text.rstrip("\n")
    if os.environ.get("UPDATE_GOLDEN"):
        with open(path, "w") as f:
            f.write(text + "\n")
        return
    with open(path) as f:
        golden = f.read().rstrip("\n")
    test.assertEqual(text, golden, "screen %s differs from its golden file" % name)
