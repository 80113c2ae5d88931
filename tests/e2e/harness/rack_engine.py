"""The monitoring engine's test driver (rack/vigild/tests/engine_driver.cpp)
inside a RackSandbox: one pass per command, its clock advanced by command.
Every answer is awaited with a bound."""

import subprocess

from harness.rack_sandbox import _read_line

ANSWER_TIMEOUT = 30


class EngineDriver:
    def __init__(self, sandbox, mode="run"):
        """mode "run" creates the areas; "attach" joins those of another
        process (area_standin)."""
        self.process = sandbox.start(["/bin/engine_driver", mode], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def expect(self, text):
        line = _read_line(self.process.stdout, ANSWER_TIMEOUT)
        if line != text:
            raise AssertionError(f"driver said {line!r}, not {text!r}; stderr: "
                                 + (self.process.stderr.read1(4096).decode(errors="replace")
                                    if self.process.poll() is not None else "(running)"))

    def command(self, text):
        self.process.stdin.write((text + "\n").encode())
        self.process.stdin.flush()
        self.expect("ok")

    def passes(self, count=1):
        for _ in range(count):
            self.command("pass")

    def advance(self, seconds):
        self.command("advance %d" % seconds)

    def close_pipes(self):
        for pipe in (self.process.stdin, self.process.stdout, self.process.stderr):
            pipe.close()

    def close(self):
        """Ends the driver (quit, or kill when it does not answer)."""
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b"quit\n")
                self.process.stdin.flush()
                self.process.wait(timeout=ANSWER_TIMEOUT)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait(timeout=ANSWER_TIMEOUT)
        self.close_pipes()
