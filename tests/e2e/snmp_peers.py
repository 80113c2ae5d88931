"""Network namespaces and background programs for the SNMP scenarios: everything
started here is stopped again, and every wait has a bound."""

import os
import re
import signal
import subprocess
import time

# net-snmp's programs without MIB files, configuration files or persistent state of the host.
QUIET = ["-m", "", "-M", "/nonexistent"]


class Namespace:
    def __init__(self, name):
        self.name = name
        subprocess.run(["ip", "netns", "add", name], check=True)
        try:
            self.ip("link", "set", "lo", "up")
        except Exception:
            self.remove()
            raise

    def ip(self, *args):
        subprocess.run(["ip", "-n", self.name, *args], check=True)

    def command(self, args):
        return ["ip", "netns", "exec", self.name, *args]

    def run(self, args, timeout=20, env=None):
        return subprocess.run(self.command(args), capture_output=True, text=True, timeout=timeout, env=env)

    def remove(self):
        subprocess.run(["ip", "netns", "delete", self.name], check=False)


class Program:
    """A program in the namespace, its output in a log file, its input a pipe."""

    def __init__(self, namespace, args, log_path, env=None):
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(namespace.command(args), stdin=subprocess.PIPE, stdout=self.log,
                                        stderr=subprocess.STDOUT, start_new_session=True, env=env)

    def output(self):
        with open(self.log_path, "r", errors="replace") as f:
            return f.read()

    def wait_for(self, pattern, timeout=10, start=0):
        """Waits for `pattern` in the output after position `start`; returns the match."""
        deadline = time.monotonic() + timeout
        while True:
            match = re.search(pattern, self.output()[start:])
            if match:
                return match
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"{pattern!r} not seen in {self.log_path}:\n{self.output()[-3000:]}")
            time.sleep(0.05)

    def send(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def stop(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(timeout=5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.process.wait(timeout=5)
        if self.process.stdin:
            self.process.stdin.close()
        self.log.close()
