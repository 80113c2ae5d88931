"""vigild as the first process of the rack test root: it checks the loop
partitions, formats a blank configuration partition, creates the areas,
starts its children, saves the configuration on SIGHUP, restarts a killed
console, and on SIGPWR signals the console and lcdmenu stand-ins, unmounts
and restarts (which ends the namespace's first process by SIGHUP)."""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.rack_sandbox import RackSandbox, STAND_IN_DIR  # noqa: E402

VIGILD = os.environ["VIGILD"]
CONFIG_DEFAULT = os.environ["VIGILD_CONFIG_DEFAULT"]
WAIT = 60
PARTITION_MIB = 4
CHILD_LOG = "/var/run/children.log"


def programs():
    standin = os.path.join(STAND_IN_DIR, "bin", "child_standin")
    sbin = os.path.join(STAND_IN_DIR, "sbin")
    return {
        "/bin/vigild": VIGILD,
        "/bin/console": standin,
        "/bin/lcdmenu": standin,
        "/bin/aux": standin,
        "/sbin/fsck.ext2": os.path.join(sbin, "fsck.ext2"),
        "/sbin/mke2fs": os.path.join(sbin, "mke2fs"),
        "/sbin/at-prog": os.path.join(sbin, "at-prog"),
        "/sbin/ifconfig": "/usr/sbin/ifconfig",
        "/sbin/route": "/usr/sbin/route",
    }


def format_system_partitions(sandbox):
    for partition in ("/dev/hda1", "/dev/hda2"):
        subprocess.run(["mke2fs", "-q", "-F", sandbox.partition_device(partition)], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT)


def wait_for(what, check, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.1)
    raise AssertionError(f"never saw {what}")


class VigildBoot(unittest.TestCase):
    def setUp(self):
        with open(CONFIG_DEFAULT) as f:
            config_default = f.read()
        self.sandbox = RackSandbox(
            programs=programs(), files={"/etc/config.default": config_default},
            partitions={"/dev/hda1": PARTITION_MIB, "/dev/hda2": PARTITION_MIB, "/dev/hda3": PARTITION_MIB,
                        "/dev/ram1": PARTITION_MIB},
            init=["/bin/vigild"], init_env={"RACKIO_ROOT_DEVICE": "3:1"}, prepare=format_system_partitions)
        self.sandbox.start_namespaces()
        self.addCleanup(self.sandbox.close)

    def children_log(self):
        try:
            with open(self.sandbox.path(CHILD_LOG)) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def inside(self, *argv):
        result = self.sandbox.run(list(argv), timeout=WAIT)
        return result.stdout.decode(errors="replace")

    def started(self, name):
        return re.findall(rf"^{name} start (\d+) SigIgn:([0-9a-f]+)$", self.children_log(), re.M)

    def test_boot_save_supervise_and_power_down(self):
        sandbox = self.sandbox
        sandbox.wait_console(" We're trying to format device", WAIT)
        wait_for("the console stand-in", lambda: self.started("console"))
        wait_for("lcdmenu and aux", lambda: self.started("lcdmenu") and self.started("aux"))
        console = self.console_text()
        self.assertIn("checking partition 1", console)
        self.assertLess(console.index("checking partition 2"), console.index("checking config memory"))
        log = self.children_log()
        self.assertLess(log.index("at-prog"), log.index("console start"))
        self.assertLess(log.index("console start"), log.index("lcdmenu start"))

        # The children inherit every ignored signal but those with handlers.
        ignored = int(self.started("console")[0][1], 16)
        handled = {signal.SIGALRM, signal.SIGINT, signal.SIGWINCH, signal.SIGTSTP, signal.SIGHUP, signal.SIGCONT,
                   signal.SIGSEGV, signal.SIGCHLD, signal.SIGPWR, signal.SIGKILL, signal.SIGSTOP}
        for number in range(1, 32):
            self.assertEqual(bool(ignored & (1 << (number - 1))), number not in handled, f"signal {number}")

        areas = self.inside("ipcs", "-m")
        self.assertRegex(areas, r"\s600\s+9876\s")
        self.assertRegex(areas, r"\s600\s+1764\s")

        # The first SIGHUP pass saves though nothing changed.
        self.assertNotIn("config", self.inside("ls", "/var/conf").split())
        os.kill(sandbox.init_pid, signal.SIGHUP)
        wait_for("the saved configuration", lambda: "config" in self.inside("ls", "/var/conf").split())
        saved = self.inside("sh", "-c", "zcat /var/conf/config")
        self.assertIn("[ETHERNET]", saved)

        # A killed console is started again.
        first_console = self.started("console")[0][0]
        self.inside("kill", "-KILL", first_console)
        wait_for("a second console", lambda: len(self.started("console")) == 2)

        # Power-down: five SIGPWR each to console and lcdmenu, none to aux;
        # the restart ends the first process.
        os.kill(sandbox.init_pid, signal.SIGPWR)
        wait_for("the first process to end", lambda: not os.path.exists(f"/proc/{sandbox.init_pid}"))
        log = self.children_log()
        self.assertEqual(log.count("console SIGPWR"), 5, log)
        self.assertEqual(log.count("lcdmenu SIGPWR"), 5, log)
        self.assertEqual(log.count("aux SIGPWR"), 0, log)
        state = subprocess.run(["dumpe2fs", "-h", sandbox.partition_device("/dev/hda3")], capture_output=True,
                               text=True, timeout=WAIT).stdout
        self.assertRegex(state, r"Filesystem state:\s+clean")

    def console_text(self):
        return self.sandbox.console_text()


if __name__ == "__main__":
    unittest.main()
