"""minboot's stack (hosted_minboot) on a tap in a network namespace against
Linux's own stack: the board's interface is set up by ioctls on a raw
socket through the test control, Linux answers and asks with arping and
ping, tshark watches the tap."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.hosted_prom import HostedProm  # noqa: E402
from harness.netns import Namespace, skip_unless_possible, unique_name  # noqa: E402

HOSTED_MINBOOT = os.environ["HOSTED_MINBOOT"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
BOARD_MAC = "02:00:00:00:00:01"
BOARD = "10.9.0.2"
LINUX = "10.9.0.1"
MASK = "255.255.255.0"


def log(name):
    return os.path.join(LOGS, f"minboot-stack-{name}.log")


class OneTap(unittest.TestCase):
    """The board's eth0 on tap0, Linux at 10.9.0.1/24 on the tap itself."""

    def setUp(self):
        self.ns = Namespace(unique_name("mbstk"))
        self.addCleanup(self.ns.remove)
        self.ns.add_tap("tap0", address=f"{LINUX}/24")
        self.linux_mac = self.ns.run(["cat", "/sys/class/net/tap0/address"], check=True).stdout.strip()

    def boot(self, name, *extra):
        board = HostedProm(self.ns, HOSTED_MINBOOT,
                           ["--tap", f"tap0,{BOARD_MAC}", "--promdb", "bp_interfaces=", *extra], log(name))
        board.ok("ifup", "eth0", BOARD, MASK)
        return board

    def test_arp_and_ping_against_linux(self):
        board = self.boot("arp-ping")
        arping = self.ns.run(["arping", "-c", "1", "-w", "10", "-I", "tap0", BOARD])
        self.assertEqual(arping.returncode, 0, arping.stdout + arping.stderr)
        self.assertIn(f"reply from {BOARD} [{BOARD_MAC}]", arping.stdout)
        # The board learnt Linux's address from its request.
        _, lines = board.ok("arp", "get", LINUX)
        self.assertEqual(lines, [f"{LINUX} {self.linux_mac} flags 0x2"])

        ping = self.ns.run(["ping", "-c", "2", "-W", "10", BOARD])
        self.assertEqual(ping.returncode, 0, ping.stdout)
        neigh = self.ns.run(["ip", "neigh", "show", BOARD], check=True).stdout
        self.assertIn(f"lladdr {BOARD_MAC}", neigh)
        self.assertGreaterEqual(board.counters()["IcmpOutEchoReps"], 2)


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
