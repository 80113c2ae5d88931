"""netboot's BSD stack on QEMU: a tulip port on a tap in a network namespace,
Linux at 10.9.0.1/24, tshark on the tap. The scenario image's test object
takes BOOTP's place at the stack's last start-up level and runs BOOTP's
vectors through Ifconfig (lo0 127.0.0.1; eth0 10.9.0.2 with broadcast
10.9.0.255 and mask 255.255.255.0); the stack then announces the address and
answers Linux's arping, and its duplicate-address probe, with QEMU's MAC,
Linux's `ping -s 3000` (three fragments each way), and its TCP echo on port
7 returns 1 MB sent from Linux."""

import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.netns import Namespace, skip_unless_possible, unique_name  # noqa: E402
from harness.tcp_bulk import BULK  # noqa: E402

IMAGE = os.path.join(os.environ["INET_SCENARIO_IMAGE_DIR"], "netboot_inetscenario")
LOGS = os.environ.get("TEST_LOG_DIR", ".")
MAC = "52:54:00:12:34:56"
STACK_IP = "10.9.0.2"
LINUX_IP = "10.9.0.1"
ARP_FIELDS = ["arp.opcode", "arp.src.hw_mac", "arp.src.proto_ipv4", "arp.dst.proto_ipv4"]
FRAGMENT_FIELDS = ["ip.src", "ip.ttl", "ip.flags.mf", "ip.frag_offset", "ip.len"]


class BsdInetOnQemu(unittest.TestCase):
    def setUp(self):
        self.ns = Namespace(unique_name("bsdinetq"))
        self.addCleanup(self.ns.remove)
        self.ns.add_tap("qtap0", address=f"{LINUX_IP}/24")
        self.capture = self.ns.capture("qtap0", "arp or icmp", ARP_FIELDS + FRAGMENT_FIELDS, self.log("tshark"))
        self.board = self.ns.qemu(IMAGE, log_path=self.log("console"), name="netboot_inetscenario",
                                  extra_args=["-netdev", "tap,id=n0,ifname=qtap0,script=no,downscript=no",
                                              "-device", f"tulip,netdev=n0,mac={MAC}"])
        self.board.start()

    def log(self, name):
        return os.path.join(LOGS, f"bsd-inet-qemu-{self.id().split('.')[-1]}-{name}.log")

    def configured(self):
        """BOOTP's two vectors, each answered 0."""
        self.board.wait_for(r"Driver IPv4Drv published\n")
        self.board.wait_for(r"Driver InetProtos published\n")
        self.board.wait_for(r"INETSCENARIO: Ifconfig lo0 inet 127\.0\.0\.1 answers 0\n", timeout=120)
        self.board.wait_for(r"INETSCENARIO: Ifconfig eth0 inet 10\.9\.0\.2 broadcast 10\.9\.0\.255 "
                            r"netmask 255\.255\.255\.0 answers 0\n")
        self.board.wait_for(r"INETSCENARIO: configured ok\n")

    def test_arping_is_answered_with_qemus_mac(self):
        self.configured()
        announcement = rf"(?m)^1\t{re.escape(MAC)}\t{re.escape(STACK_IP)}\t{re.escape(STACK_IP)}\t"
        self.capture.wait_for(announcement)
        run = self.ns.run(["arping", "-c", "3", "-w", "30", "-I", "qtap0", STACK_IP], timeout=60)
        replies = re.findall(r"reply from 10\.9\.0\.2 \[([0-9A-Fa-f:]+)\]", run.stdout)
        self.assertEqual([mac.lower() for mac in replies], [MAC] * 3, run.stdout + self.board.text()[-2000:])
        probe = self.ns.run(["arping", "-D", "-c", "2", "-w", "30", "-I", "qtap0", STACK_IP], timeout=60)
        self.assertEqual(probe.returncode, 1, "the address is in use:\n" + probe.stdout)
        self.assertIn(f"[{MAC.upper()}]", probe.stdout.upper())

    def test_ping_of_3000_bytes_is_fragmented_both_ways(self):
        self.configured()
        # ARP holds one datagram while it asks, so the first reply's earlier fragments would be
        # lost: a small ping resolves Linux's address first.
        warm = self.ns.run(["ping", "-c", "1", "-W", "10", STACK_IP], timeout=60)
        self.assertIn("1 received", warm.stdout, warm.stdout + self.board.text()[-2000:])
        run = self.ns.run(["ping", "-c", "2", "-s", "3000", "-W", "10", STACK_IP], timeout=120)
        self.assertIn("2 received", run.stdout, run.stdout + self.board.text()[-2000:])
        self.assertRegex(run.stdout, r"3008 bytes from 10\.9\.0\.2: icmp_seq=1 ttl=255")
        # 3008 ICMP bytes: 1480 + 1480 + 48 at offsets 0, 185 and 370 (8-byte units), from each side.
        train = [("1", "0", "1500"), ("1", "185", "1500"), ("0", "370", "68")]
        for source in (LINUX_IP, STACK_IP):
            for more, offset, length in train:
                self.capture.wait_for(rf"(?m)^\t\t\t\t{re.escape(source)}\t\d+\t{more}\t{offset}\t{length}$")

    def test_tcp_echo_returns_a_megabyte(self):
        self.configured()
        self.board.wait_for(r"INETSCENARIO: TCP echo on port 7 answers 0\n")
        count = 1 << 20
        run = self.ns.run([sys.executable, "-c", BULK, "client", STACK_IP, "7", str(count)], timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr + self.board.text()[-2000:])
        sums = json.loads(run.stdout.splitlines()[-1])
        self.assertEqual((sums["bytes"], sums["got"]), (count, sums["sent"]))


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
