"""A hosted PROM program (hosted_minboot, ...) driven through its test
control (platform/hosted/prom/TestControl.h): commands on its stdin, answers
in its output, which also holds the console. Each call waits for the
command's own answer under a bound."""

import re

from harness.netns import READY_TIMEOUT

_ANSWER = re.compile(r"^([=!]) (.*)$", re.M)


class ControlError(AssertionError):
    pass


class HostedProm:
    """Starts `program` in `namespace` with `args`; waits until its control serves."""

    def __init__(self, namespace, program, args, log_path):
        self.process = namespace.start([program, *args], log_path)
        self.seen = 0
        self.call("now")

    def output(self):
        return self.process.output()

    def console(self):
        """Everything but the control's lines."""
        return "".join(line for line in self.output().splitlines(True) if not re.match(r"[|=!] ", line))

    def call(self, line, timeout=READY_TIMEOUT):
        """Runs a control command; answers (number, output lines). A refusal raises."""
        start = len(self.output())
        self.process.send(line)
        match = self.process.wait_for(_ANSWER, timeout=timeout, start=start)
        text = self.output()[start:start + match.end()]
        lines = [m.group(1) for m in re.finditer(r"^\| (.*)$", text, re.M)]
        if match.group(1) == "!":
            raise ControlError(f"{line!r} refused: {match.group(2)}")
        return int(match.group(2)), lines

    def run(self, service, *args):
        """A test service's answer and output lines."""
        return self.call(" ".join(["run", service, *map(str, args)]))

    def ok(self, service, *args):
        """A test service that must succeed (answer 0 or more); its output lines."""
        result, lines = self.run(service, *args)
        if result < 0:
            raise ControlError(f"run {service} {' '.join(map(str, args))}: {result}")
        return result, lines

    def counters(self):
        _, lines = self.call("counters")
        return {name: int(value) for name, value in (line.split() for line in lines)}

    def stop(self):
        self.process.stop()
