"""Runs a boot image on QEMU's emulated i386 PC for a test.

The serial console is captured (and kept in a log file) and can be driven;
every wait is bounded; QEMU is always ended when the run ends, however the
test ends (harness.teardown). A test image reports through isa-debug-exit:
QEMU then exits with (value << 1) | 1. A board reset under -no-reboot ends
QEMU with status 0.
"""

import os
import re
import subprocess
import threading
import time

from harness import teardown
from harness.stopping import stop_group

QEMU = "qemu-system-i386"
DEBUG_EXIT_PORT = 0xF4
# Newer machine types may offer only the 64-bit SMBIOS entry point.
MACHINE = "pc,smbios-entry-point-type=32"


class Outcome:
    """How a run ended: kind is 'reset', 'debug-exit' (with value) or 'error'."""

    def __init__(self, returncode):
        self.returncode = returncode
        if returncode == 0:
            self.kind, self.value = "reset", None
        elif returncode > 0 and returncode & 1:
            self.kind, self.value = "debug-exit", returncode >> 1
        else:
            self.kind, self.value = "error", returncode

    def __repr__(self):
        return f"Outcome({self.kind}, {self.value})"


# The bound on a wait for the board (a hang stops there; a loaded machine may be slow).
WAIT_TIMEOUT = 120


class TimeoutExpired(AssertionError):
    pass


class Qemu:
    def __init__(self, image, memory=64, extra_args=(), log_path=None, name="qemu", prefix=()):
        self.image = image  # None: no -kernel, the firmware boots (e.g. -boot n)
        self.prefix = list(prefix)  # e.g. `ip netns exec NAME`, which execs QEMU in its place
        self.memory = memory
        self.extra_args = list(extra_args)
        self.log_path = log_path
        self.name = name
        self.process = None
        self.output = bytearray()
        self._lock = threading.Lock()
        self._reader = None
        self._log = None

    def command(self):
        return self.prefix + [QEMU, "-M", MACHINE, "-m", str(self.memory), "-display", "none",
                "-serial", "stdio", "-monitor", "none", "-no-reboot",
                "-device", f"isa-debug-exit,iobase={DEBUG_EXIT_PORT:#x},iosize=0x04"] + \
            (["-kernel", self.image] if self.image else []) + self.extra_args

    def start(self):
        if self.log_path:
            self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen(self.command(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        teardown.register(self.kill)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        return self

    def _read(self):
        while True:
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                break
            with self._lock:
                self.output.extend(chunk)
            if self._log:
                self._log.write(chunk)
                self._log.flush()

    def text(self):
        with self._lock:
            return self.output.decode("latin-1").replace("\r", "")

    def wait_for(self, pattern, timeout=WAIT_TIMEOUT):
        """Waits until the console output matches pattern; returns the match."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            match = regex.search(self.text())
            if match:
                return match
            if self.process.poll() is not None:
                self._reader.join(timeout=2)
                match = regex.search(self.text())
                if match:
                    return match
                raise TimeoutExpired(f"{self.name} ended ({Outcome(self.process.returncode)}) "
                                     f"before {pattern!r}; console:\n{self.text()}")
            if time.monotonic() > deadline:
                raise TimeoutExpired(f"no {pattern!r} within {timeout}s; console:\n{self.text()}")
            time.sleep(0.05)

    def send(self, text):
        self.process.stdin.write(text.encode("latin-1"))
        self.process.stdin.flush()

    def wait_exit(self, timeout=WAIT_TIMEOUT):
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutExpired(f"{self.name} still running after {timeout}s; console:\n{self.text()}")
        self._reader.join(timeout=2)
        return Outcome(self.process.returncode)

    def kill(self):
        """Ends the run (SIGTERM, SIGKILL after a few seconds, reaped) and closes its pipes."""
        teardown.unregister(self.kill)
        if self.process:
            stop_group(self.process)
        if self._reader:
            self._reader.join(timeout=2)
        if self.process:
            for pipe in (self.process.stdin, self.process.stdout):
                if pipe:
                    pipe.close()
        if self._log:
            self._log.close()
            self._log = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.kill()
        return False
