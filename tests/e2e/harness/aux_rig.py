"""The AUX port rig: a rack test root with the AUX service's test driver,
the reader stand-in and a UPS simulator on the root's /dev/ttyS1.

    with aux_sandbox(files={...}) as sandbox, AuxDriver(sandbox, "create") as aux, \\
            ups_simulator(sandbox, log_path=...) as ups:
        aux.command("request 2")
        aux.command("step 2")          # open the line, then one poll pass
        ups.queries                    # what the UPS was asked

The driver's commands are listed in rack/lib/tests/aux_driver.cpp; `run`
keeps the service stepping like the aux program. The programs come from
the environment (AUX_DRIVER, READER), which tests/e2e/CMakeLists.txt sets.
"""

import os
import select
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "peers"))
from ups_sim import UpsSimulator  # noqa: E402

from .rack_sandbox import RackSandbox, SandboxError  # noqa: E402

UPS_CONFIG = os.path.join(HERE, "..", "..", "peers", "ups_sim.conf")
DRIVER_INSIDE = "/bin/aux_service_driver"
READER_INSIDE = "/bin/reader"
REPLY_TIMEOUT = 60


def aux_sandbox(files=None, reader=True):
    """A RackSandbox with the driver and (unless reader=False) the reader stand-in."""
    programs = {DRIVER_INSIDE: os.environ["AUX_DRIVER"]}
    if reader:
        programs[READER_INSIDE] = os.environ["READER"]
    return RackSandbox(programs=programs, files=files)


def ups_simulator(sandbox, config=UPS_CONFIG, log_path=None):
    """A UPS simulator on the sandbox's AUX port (use it in a `with`)."""
    return UpsSimulator(config, master_fd=sandbox.serial_master, log_path=log_path)


class AuxDriver:
    """The driver program inside a sandbox, one command and reply at a time."""

    def __init__(self, sandbox, first_command=None):
        self.process = sandbox.start([DRIVER_INSIDE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self._buffer = b""
        if first_command:
            self.command(first_command)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def send(self, text):
        """Sends a command without waiting for its reply."""
        self.process.stdin.write((text + "\n").encode())
        self.process.stdin.flush()

    def reply(self, timeout=REPLY_TIMEOUT):
        """The next reply line (bounded wait)."""
        deadline = time.monotonic() + timeout
        fd = self.process.stdout.fileno()
        while b"\n" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise SandboxError("aux driver gave no reply in time")
            data = os.read(fd, 4096)
            if not data:
                raise SandboxError("aux driver ended: " + self.process.stderr.read().decode(errors="replace"))
            self._buffer += data
        line, _, self._buffer = self._buffer.partition(b"\n")
        return line.decode()

    def command(self, text, timeout=REPLY_TIMEOUT):
        """Sends a command and returns its reply; an "error" reply raises."""
        self.send(text)
        answer = self.reply(timeout)
        if answer.startswith("error"):
            raise SandboxError(f"{text}: {answer}")
        return answer

    def show(self):
        """The record and reader fields as a dict."""
        names = ("id", "requested", "fd", "open", "running", "pid", "new_key", "key", "failures")
        values = self.command("show").split()
        return {name: (value if name == "key" else int(value)) for name, value in zip(names, values)}

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
            except OSError:
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
