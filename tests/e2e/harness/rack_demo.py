"""scripts/rack-demo --headless as a scenario's unit: started on a build,
its ready line read (bounded), its board, namespace and addresses at hand,
and ended by its standard input (killed after a bound)."""

import os
import re
import signal
import subprocess

from harness.waits import wait_for

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "rack-demo")
# Bounds on waits (a hang stops there; the unit's start may be slow under load).
START_WAIT = 300
WAIT = 60


class HeadlessDemo:
    def __init__(self, build, log_path, arguments=()):
        self.build = build
        self.output = open(log_path, "w+")
        self.process = subprocess.Popen([DEMO, "--build", build, "--headless", *arguments], stdin=subprocess.PIPE,
                                        stdout=self.output, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            ready = wait_for("the demo's ready line", lambda: re.search(r"^rack-demo: ready.*$", self.log(), re.M),
                             START_WAIT, shown=self.log)
        except BaseException:
            self.stop()
            raise
        line = ready.group(0)
        self.namespace = re.search(r"namespace (\S+),", line).group(1)
        self.board = re.search(r"board (\S+),", line).group(1)
        self.console_socket = re.search(r"console (\S+),", line).group(1)
        self.traps = re.search(r"traps (\S+),", line).group(1)
        self.disks = re.search(r"disks (\S+)$", line).group(1).split(",")
        self.unit = re.search(r"unit (\S+) ", line).group(1)
        self.web = re.search(r"web pages at (\S+) ", line).group(1)

    def log(self):
        self.output.seek(0)
        return self.output.read()

    def stop(self):
        """Ends the demo by its standard input (it removes what it made); kills it after a bound."""
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
                self.process.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGTERM)
                try:
                    self.process.wait(timeout=WAIT)
                except subprocess.TimeoutExpired:
                    os.killpg(self.process.pid, signal.SIGKILL)
                    self.process.wait(timeout=WAIT)
        self.output.close()

    def racksim(self, *arguments):
        return subprocess.run([os.path.join(self.build, "platform", "rackio", "racksim"), "--board", self.board,
                               *arguments], capture_output=True, text=True, timeout=WAIT, check=True).stdout

    def relay_line(self):
        return re.search(r"(?m)^relays\b.*$", self.racksim("--once")).group(0)

    def management(self, *argv):
        """A command in the demo's management namespace."""
        return subprocess.run(["ip", "netns", "exec", self.namespace, *argv], capture_output=True, text=True,
                              timeout=WAIT)
