"""The BSD stack's TCP segment size against Linux: hosted_netboot_inet on tap0
in a network namespace that routes (Linux at 10.9.0.1/24 there), a second
namespace behind it at 10.9.1.2/24. Linux's reader connects to our source of
pattern bytes; tshark on tap0 sees the sizes. On the subnet the segments carry 1448
bytes (1460 less the timestamp), through the router 500 (512 less it); with a
400-byte MTU on the router's far side its fragmentation-needed brings them to
348 and the transfer completes."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.netns import Namespace, skip_unless_possible, unique_name  # noqa: E402
from bsd_tcp_test import TcpStack  # noqa: E402
from hosted_netboot_ip_test import LINUX, STACK  # noqa: E402


FAR = "10.9.1.2"
ROUTER_FAR = "10.9.1.1"
PORT = 5004
COUNT = 200000

# Linux's reader: connects to HOST:PORT, reads to the end and prints
# "read N pattern True|False" (pattern: byte k is k & 255).
READER = r"""
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=60)
got, good = 0, True
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    good = good and chunk == bytes((got + i) & 255 for i in range(len(chunk)))
    got += len(chunk)
print("read", got, "pattern", good, flush=True)
"""

class SegmentSize(TcpStack):
    def far_side(self, mtu):
        """A namespace behind Linux's, reached through it with `mtu` on the link; the stack's
        default route goes through Linux."""
        far = Namespace(unique_name("bsdtcpfar"))
        self.addCleanup(far.remove)
        self.ns.add_veth("farpeer", "rtr0", address=f"{ROUTER_FAR}/24")
        self.ns.ip("link", "set", "farpeer", "netns", far.name)
        far.ip("link", "set", "farpeer", "name", "far0")
        far.sysctl("net.ipv6.conf.far0.disable_ipv6", 1)
        far.ip("addr", "add", f"{FAR}/24", "dev", "far0")
        far.ip("link", "set", "far0", "up")
        far.ip("route", "add", "default", "via", ROUTER_FAR)
        self.ns.ip("link", "set", "rtr0", "mtu", str(mtu))
        self.ns.sysctl("net.ipv4.ip_forward", 1)
        self.assertEqual(self.result("route", "add", "default", LINUX), 0)
        return far

    def transfer(self, side):
        """COUNT bytes from our source to a reader on `side`; the sizes of our data segments."""
        self.stack.ok("tcpserve", PORT, "source", COUNT)
        run = side.run([sys.executable, "-c", READER, STACK, str(PORT)], timeout=120)
        self.assertIn(f"read {COUNT} pattern True", run.stdout, run.stderr)
        accepted = max(self.pumps())
        self.assertEqual(self.pump_settles(accepted, lambda p: p["closed"])["error"], 0)
        rows = self.frames(f"(ip.src == {STACK} && tcp.len > 0) || icmp", ["tcp.len", "icmp.mtu"])
        return [int(size) if size else f"icmp {mtu}" for size, mtu in rows]

    def test_on_the_subnet_1448(self):
        sizes = self.transfer(self.ns)
        self.assertEqual(max(sizes), 1448)

    def test_through_the_router_500(self):
        sizes = self.transfer(self.far_side(1500))
        self.assertEqual(max(sizes), 500)

    def test_fragmentation_needed_brings_it_to_348(self):
        sizes = self.transfer(self.far_side(400))
        # Each 500-byte segment already sent draws its own fragmentation-needed.
        first = sizes.index("icmp 400")
        last = len(sizes) - 1 - sizes[::-1].index("icmp 400")
        self.assertEqual((max(sizes[:first]), max(sizes[last + 1:])), (500, 348), sizes)
        self.assertGreater(self.counters()["tcps_mturesent"], 0)


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main()
