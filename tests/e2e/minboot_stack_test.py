"""minboot's stack (hosted_minboot) on a tap in a network namespace against
Linux's own stack: the board's interface is set up by ioctls on a raw
socket through the test control, Linux answers and asks with arping and
ping, tshark watches the tap."""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.hosted_prom import HostedProm  # noqa: E402
from harness.netns import Namespace, skip_unless_possible, unique_name  # noqa: E402
from scapy.layers.inet import ICMP, IP  # noqa: E402
from scapy.layers.l2 import ARP, Ether  # noqa: E402
from scapy.packet import Raw  # noqa: E402

HOSTED_MINBOOT = os.environ["HOSTED_MINBOOT"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
BOARD_MAC = "02:00:00:00:00:01"
BOARD = "10.9.0.2"
LINUX = "10.9.0.1"
MASK = "255.255.255.0"


def log(name):
    return os.path.join(LOGS, f"minboot-stack-{name}.log")


def capture_on(ns, name, capture_filter, fields):
    """tshark on tap0, once its capture file is open (frames before that would be missed)."""
    program = ns.capture("tap0", capture_filter, fields, log(name))
    program.wait_for(r"Capture started")
    return program


def captured(capture, count, pattern=r"[^\n]*", timeout=60):
    """The first `count` capture lines matching `pattern` (tab-separated fields), waiting under a bound."""
    deadline = time.monotonic() + timeout
    while True:
        lines = [line.split("\t") for line in capture.output().splitlines()
                 if "\t" in line and re.fullmatch(pattern, line)]
        if len(lines) >= count:
            return lines[:count]
        if time.monotonic() > deadline:
            raise AssertionError(f"{count} frames matching {pattern!r} not captured:\n{capture.output()[-3000:]}")
        time.sleep(0.1)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(int.from_bytes(data[i:i + 2], "big") for i in range(0, len(data), 2))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (~total & 0xFFFF).to_bytes(2, "big")


def igmp(kind, max_response, group):
    body = bytes([kind, max_response]) + b"\0\0" + bytes(map(int, group.split(".")))
    return body[:2] + checksum(body) + body[4:]


def icmp(kind, code, rest):
    body = bytes([kind, code]) + b"\0\0" + rest
    return body[:2] + checksum(body) + body[4:]


def received(board, s, timeout=30):
    """The next datagram on the board's socket s, as (source, bytes), polling under a bound."""
    deadline = time.monotonic() + timeout
    while True:
        n, lines = board.run("recv", s)
        if n > 0:
            return lines[0].split()[1], bytes.fromhex(lines[1])
        if time.monotonic() > deadline:
            raise AssertionError(f"nothing arrived on socket {s} ({n})")
        time.sleep(0.1)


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

    def test_large_and_broadcast_pings_are_answered(self):
        board = self.boot("fragments")
        capture = capture_on(self.ns, "fragments-tshark", f"ip src {BOARD}", ["ip.id", "ip.frag_offset", "ip.len"])
        # 3000 bytes behind the IP header: reassembled, answered in fragments.
        ping = self.ns.run(["ping", "-c", "1", "-W", "10", "-s", "2992", BOARD])
        self.assertEqual(ping.returncode, 0, ping.stdout)
        self.assertIn("3000 bytes from", ping.stdout)
        pieces = captured(capture, 3)
        self.assertEqual(len({p[0] for p in pieces}), 1, pieces)
        self.assertEqual([(int(p[1]), int(p[2]) - 20) for p in pieces], [(0, 1480), (185, 1480), (370, 40)])
        counters = board.counters()
        self.assertEqual((counters["IpReasmOKs"], counters["IpFragOKs"]), (1, 1))

        # Echo to the broadcast address: answered from the interface address.
        ping = self.ns.run(["ping", "-b", "-c", "1", "-W", "10", "10.9.0.255"])
        self.assertEqual(ping.returncode, 0, ping.stdout + ping.stderr)
        self.assertIn(f"from {BOARD}:", ping.stdout)

    def test_raw_sockets(self):
        board = self.boot("raw")
        capture = capture_on(self.ns, "raw-tshark", f"ip src {BOARD} and ip proto 99",
                             ["ip.id", "ip.frag_offset", "ip.len"])
        s, _ = board.ok("socket", 3, 1)
        board.ok("echo", s, LINUX, 56, 0x4242, 1)
        source, datagram = received(board, s)
        self.assertEqual(source, LINUX)
        self.assertEqual(datagram[0], 0x45, "the IP header comes first")
        self.assertEqual((datagram[20], datagram[24:26]), (0, b"\x42\x42"), "the echo reply")
        self.assertEqual(len(datagram), 20 + 8 + 56)

        r, _ = board.ok("socket", 3, 99)
        self.assertEqual(board.run("fill", r, LINUX, 3000)[0], 3000)
        pieces = captured(capture, 3)
        self.assertEqual([(int(p[1]), int(p[2]) - 20) for p in pieces], [(0, 1480), (185, 1480), (370, 40)])


    def frame(self, packet, dst_mac=BOARD_MAC):
        return bytes(Ether(src=self.linux_mac, dst=dst_mac) / packet)

    def test_crafted_datagrams(self):
        board = self.boot("table")
        capture = capture_on(self.ns, "table-tshark", f"ether src {BOARD_MAC}",
                             ["eth.type", "icmp.type", "icmp.code", "ip.dst", "arp.opcode"])
        # The board learns Linux's address first: ARP keeps one waiting frame only.
        self.ns.run(["ping", "-c", "1", "-W", "10", BOARD], check=True)
        captured(capture, 1, pattern=r"0x0800\t0\t.*")
        arp_replies_before = capture.output().count("\t2\n")
        before = board.counters()
        echo = bytes(ICMP(type=8, id=0x501, seq=1) / Raw(bytes(range(256)) * 4))
        frames = [
            IP(src=LINUX, dst=BOARD, proto=200) / Raw(b"x" * 20),               # 3/2
            IP(src=LINUX, dst="10.9.0.255", proto=200) / Raw(b"x" * 20),        # nothing (broadcast)
            IP(src=LINUX, dst="10.9.7.7", ttl=1) / ICMP(type=8, id=0x502),      # 11/0
            IP(src=LINUX, dst="10.9.7.7", ttl=1, proto=1) / Raw(icmp(3, 3, bytes(4) + bytes(IP(dst=LINUX))[:20] + bytes(8))),  # error about an error: nothing
            IP(src=LINUX, dst="10.9.7.7", ttl=1, proto=200, frag=100) / Raw(b"y" * 16),  # later fragment: nothing
            IP(src=LINUX, dst=BOARD, proto=1) / Raw(icmp(13, 0, b"\0\x07\0\x01" + bytes(12))),  # timestamp: 14
            IP(src=LINUX, dst=BOARD, proto=1) / Raw(icmp(13, 0, b"\0\x07\0\x02" + bytes(16))),  # 24 bytes: counted
            IP(src=LINUX, dst=BOARD, proto=1) / Raw(icmp(17, 0, b"\0\x07\0\x03" + bytes(4))),   # address mask: 18
            IP(src=LINUX, dst=BOARD, proto=1) / Raw(icmp(8, 0, b"")[:4]),         # 4 bytes: counted
            IP(src=LINUX, dst=BOARD, proto=1) / Raw(icmp(3, 3, bytes(4) + bytes(10))),  # quotes 10 bytes: counted
        ]
        raw = [self.frame(f) for f in frames]
        # tot_len below the header's length.
        short = bytearray(bytes(IP(src=LINUX, dst=BOARD, proto=200) / Raw(b"z" * 20)))
        short[2:4] = (12).to_bytes(2, "big")
        short[10:12] = b"\0\0"
        short[10:12] = checksum(bytes(short[:20]))
        raw.append(bytes(Ether(src=self.linux_mac, dst=BOARD_MAC, type=0x0800)) + bytes(short))
        # An ARP request with a 20-byte body.
        arp = bytes(ARP(op=1, hwsrc=self.linux_mac, psrc=LINUX, pdst=BOARD))[:20]
        raw.append(bytes(Ether(src=self.linux_mac, dst="ff:ff:ff:ff:ff:ff", type=0x0806)) + arp)
        # Fragments of three echoes: in reverse order, with a duplicate, overlapping.
        for ident, order in ((0x601, [2, 1, 0]), (0x602, [0, 1, 1, 2]), (0x603, "overlap")):
            data = bytes(ICMP(type=8, id=ident, seq=1) / Raw(bytes(range(256)) * 4))
            pieces = [(0, data[:512]), (512, data[512:]), (512, data[512:768])] if order == "overlap" else \
                [(o, data[o:o + 400]) for o in (0, 400, 800)]
            if order != "overlap":
                pieces = [pieces[i] for i in order]
            for offset, piece in pieces:
                more = offset + len(piece) < len(data)
                raw.append(self.frame(IP(src=LINUX, dst=BOARD, id=ident, proto=1, flags="MF" if more else 0,
                                         frag=offset // 8) / Raw(piece)))
        self.ns.send_frames("tap0", *raw)

        replies = captured(capture, 8, pattern=r"0x0800\t.*")[1:]
        kinds = sorted((int(r[1].split(",")[0]), int(r[2].split(",")[0])) for r in replies)
        self.assertEqual(kinds, [(0, 0), (0, 0), (0, 0), (3, 2), (11, 0), (14, 0), (18, 0)])
        time.sleep(1)
        answers = [line for line in capture.output().splitlines() if line.startswith("0x0800")]
        self.assertEqual(len(answers), 8, answers)
        self.assertEqual(capture.output().count("\t2\n"), arp_replies_before, "a 20-byte ARP body is not answered")
        after = board.counters()
        delta = {k: after[k] - before[k] for k in after}
        self.assertEqual(delta["IpInHdrErrors"], 1)
        self.assertEqual(delta["IcmpInErrors"], 3)
        self.assertEqual(delta["IpReasmOKs"], 3)


    def test_clock_held_timers(self):
        board = self.boot("clock", "--hold")
        arps = capture_on(self.ns, "clock-arp-tshark", f"arp and ether src {BOARD_MAC}",
                          ["arp.opcode", "arp.dst.proto_ipv4"])
        errors = capture_on(self.ns, "clock-icmp-tshark", f"icmp and ether src {BOARD_MAC}",
                            ["icmp.type", "icmp.code"])
        # ARP asks at 0, 25 and 50 s for an address nobody has; at 75 s the entry is gone.
        s, _ = board.ok("socket", 3, 1)
        board.ok("echo", s, "10.9.0.77", 8, 1, 1)

        def requests():
            time.sleep(1)
            return len([line for line in arps.output().splitlines() if line == "1\t10.9.0.77"])

        def step_to(ms):
            board.call(f"step {ms - board.call('now')[0]}")
        asked = r"1\t10\.9\.0\.77"
        captured(arps, 1, pattern=asked)
        step_to(24500)
        self.assertEqual(requests(), 1, "nothing more before 25 s")
        step_to(25500)
        captured(arps, 2, pattern=asked)
        step_to(49500)
        self.assertEqual(requests(), 2, "nothing more before 50 s")
        step_to(50500)
        captured(arps, 3, pattern=asked)
        self.assertGreaterEqual(board.run("arp", "get", "10.9.0.77")[0], 0)
        step_to(75500)
        self.assertLess(board.run("arp", "get", "10.9.0.77")[0], 0, "gone at 75 s")
        self.assertEqual(requests(), 3)

        # A lone first fragment: 11/1 once 30 s have passed, not before.
        lone = IP(src=LINUX, dst=BOARD, id=0x777, proto=1, flags="MF") / Raw(bytes(ICMP(type=8) / Raw(b"q" * 32)))
        self.ns.send_frames("tap0", self.frame(lone))
        board.call("step 29000")
        time.sleep(1)
        self.assertNotIn("11\t1", errors.output())
        board.call("step 2000")
        self.assertEqual(captured(errors, 1, pattern=r"11,?.*\t1,?.*")[0][0].split(",")[0], "11")
        self.assertEqual(board.counters()["IpReasmFails"], 1)

        # The 600 s sweep drops an entry left idle (Linux's, learnt from arping).
        self.ns.run(["arping", "-c", "1", "-w", "10", "-I", "tap0", BOARD], check=True)
        self.assertGreaterEqual(board.run("arp", "get", LINUX)[0], 0)
        board.call("step 661000")
        self.assertLess(board.run("arp", "get", LINUX)[0], 0, "swept")

    def test_igmp_memberships(self):
        # Linux behind a bridge that queries every 2 s; the board's tap in it.
        self.ns.ip("link", "add", "br0", "type", "bridge", "mcast_snooping", "1", "mcast_querier", "1",
                   "mcast_query_interval", "200", "mcast_startup_query_interval", "100",
                   "mcast_query_response_interval", "100")
        self.ns.sysctl("net.ipv6.conf.br0.disable_ipv6", 1)
        self.ns.ip("addr", "flush", "dev", "tap0")
        self.ns.ip("link", "set", "tap0", "master", "br0")
        self.ns.ip("addr", "add", f"{LINUX}/24", "dev", "br0")
        self.ns.ip("link", "set", "br0", "up")
        bridge_mac = self.ns.run(["cat", "/sys/class/net/br0/address"], check=True).stdout.strip()
        board = self.boot("igmp")
        reports = capture_on(self.ns, "igmp-tshark", f"igmp and ether src {BOARD_MAC}",
                             ["igmp.type", "igmp.maddr", "ip.dst"])
        s, _ = board.ok("socket", 3, 1)
        board.ok("join", s, "224.1.2.3", BOARD)
        first = captured(reports, 1)
        self.assertEqual(first, [["0x16", "224.1.2.3", "224.1.2.3"]])
        self.assertIn("01005e010203", board.ok("mclist", "eth0")[1])
        # The bridge's queries bring more version-2 reports.
        self.assertEqual(captured(reports, 3)[1:], [["0x16", "224.1.2.3", "224.1.2.3"]] * 2)
        self.ns.ip("link", "set", "br0", "type", "bridge", "mcast_querier", "0")
        time.sleep(3)
        seen = len(reports.output().splitlines())

        def query(max_response):
            packet = IP(src=LINUX, dst="224.0.0.1", ttl=1, proto=2) / Raw(igmp(0x11, max_response, "0.0.0.0"))
            self.ns.send_frames("br0", bytes(Ether(src=bridge_mac, dst="01:00:5e:00:00:01") / packet))

        def next_report():
            deadline = time.monotonic() + 60
            while True:
                lines = [line.split("\t") for line in reports.output().splitlines() if "\t" in line]
                if len(lines) > len(done):
                    done.extend(lines[len(done):])
                    return lines[-1]
                if time.monotonic() > deadline:
                    raise AssertionError(reports.output()[-2000:])
                time.sleep(0.1)
        done = [line.split("\t") for line in reports.output().splitlines()[:seen] if "\t" in line]
        query(0)      # version 1
        self.assertEqual(next_report()[:2], ["0x12", "224.1.2.3"])
        query(10)     # version 2, 1 s
        self.assertEqual(next_report()[:2], ["0x16", "224.1.2.3"])

        board.ok("drop", s, "224.1.2.3", BOARD)
        self.assertEqual(next_report(), ["0x17", "224.1.2.3", "224.1.2.3"])
        time.sleep(1)
        self.assertEqual(len([line for line in reports.output().splitlines() if line.startswith("0x17")]), 1)
        self.assertNotIn("01005e010203", board.ok("mclist", "eth0")[1])


    def test_reassembly_queue_limit(self):
        board = self.boot("queues", "--hold")
        errors = capture_on(self.ns, "queues-tshark", f"icmp and ether src {BOARD_MAC}", ["icmp.type", "icmp.code"])
        self.ns.run(["ping", "-c", "1", "-W", "10", BOARD], check=True)
        # 66 lone first fragments: 65 queues, the 66th in the place of the first (given back,
        # without an ICMP error); the 65 expire with 11/1.
        lone = [self.frame(IP(src=LINUX, dst=BOARD, id=0x900 + i, proto=1, flags="MF") /
                           Raw(bytes(ICMP(type=8) / Raw(b"q" * 32)))) for i in range(66)]
        self.ns.send_frames("tap0", *lone)
        board.call("step 31000")
        expired = captured(errors, 65, pattern=r"11,?[^\t]*\t1,?.*")
        time.sleep(1)
        self.assertEqual(len([line for line in errors.output().splitlines() if line.startswith("11")]), 65)
        self.assertEqual(len(expired), 65)

    def test_igmp_report_delays(self):
        # The report delay after a query: 18 + (seed ^ 18) % (2 x max) ticks of 50 ms,
        # the seed starting at 152 and moving on as seed x 69069 + 1 for each timer.
        seed = 152

        def delay_ms(max_response):
            nonlocal seed
            seed = (seed * 69069 + 1) & 0xFFFFFFFF
            return (18 + (seed ^ 18) % (2 * max_response)) * 50

        board = self.boot("igmp-delays", "--hold")
        reports = capture_on(self.ns, "igmp-delays-tshark", f"igmp and ether src {BOARD_MAC}",
                             ["igmp.type", "igmp.maddr"])
        s, _ = board.ok("socket", 3, 1)
        board.ok("join", s, "224.1.2.3", BOARD)
        captured(reports, 1)
        for kind, max_response, report, waited in ((0x11, 100, "0x16", 100), (0x11, 0, "0x12", 100),
                                                   (0x11, 100, "0x16", 100)):
            before = len([line for line in reports.output().splitlines() if line.startswith("0x1")])
            query = IP(src=LINUX, dst="224.0.0.1", ttl=1, proto=2) / Raw(igmp(kind, max_response, "0.0.0.0"))
            self.ns.send_frames("tap0", self.frame(query, dst_mac="01:00:5e:00:00:01"))
            time.sleep(0.5)  # the query is in before the clock moves
            due = delay_ms(waited)
            board.call(f"step {due - 150}")
            time.sleep(1)
            lines = [line for line in reports.output().splitlines() if line.startswith("0x1")]
            self.assertEqual(len(lines), before, f"no report before {due} ms")
            board.call("step 300")
            lines = captured(reports, before + 1, pattern=r"0x1.*")
            self.assertEqual(lines[-1], [report, "224.1.2.3"])
            board.call("step 60000")  # the version-1 router's record ages out (after 540 ticks)


class TwoTaps(unittest.TestCase):
    """The board between two Linux namespaces: eth0 on tap0 (10.9.0.0/24, Linux A at .1),
    eth1 on tap1 (10.9.1.0/24, Linux B at .1), each tap bridged with a veth whose
    other end is in Linux's namespace, Linux's default route through the board."""

    def setUp(self):
        self.ns = Namespace(unique_name("mbfw"))
        self.addCleanup(self.ns.remove)
        self.sides = []
        for n in (0, 1):
            side = Namespace(unique_name(f"mbl{n}"))
            self.addCleanup(side.remove)
            self.ns.add_bridge(f"br{n}")
            self.ns.add_tap(f"tap{n}", bridge=f"br{n}")
            self.ns.ip("link", "add", f"v{n}", "type", "veth", "peer", "name", "lnx", "netns", side.name)
            self.ns.sysctl(f"net.ipv6.conf.v{n}.disable_ipv6", 1)
            self.ns.ip("link", "set", f"v{n}", "master", f"br{n}")
            self.ns.ip("link", "set", f"v{n}", "up")
            side.sysctl("net.ipv6.conf.lnx.disable_ipv6", 1)
            side.ip("addr", "add", f"10.9.{n}.1/24", "dev", "lnx")
            side.ip("link", "set", "lnx", "up")
            side.ip("route", "add", "default", "via", f"10.9.{n}.2")
            self.sides.append(side)
        self.board = HostedProm(self.ns, HOSTED_MINBOOT,
                                ["--tap", "tap0,02:00:00:00:00:01", "--tap", "tap1,02:00:00:00:00:02",
                                 "--promdb", "bp_interfaces="], log("forwarding"))
        self.board.ok("ifup", "eth0", "10.9.0.2", MASK)
        self.board.ok("ifup", "eth1", "10.9.1.2", MASK)

    def ping(self, *args):
        return self.sides[0].run(["ping", "-c", "1", "-W", "10", *args])

    def test_forwarding(self):
        ping = self.ping("10.9.1.1")
        self.assertEqual(ping.returncode, 0, ping.stdout)
        self.assertIn("ttl=63", ping.stdout, "one TTL lost on the way back")
        self.assertGreaterEqual(self.board.counters()["IpForwDatagrams"], 2)

        ping = self.ping("-t", "1", "10.9.1.1")
        self.assertIn("From 10.9.0.2 icmp_seq=1 Time to live exceeded", ping.stdout)

        self.board.ok("ifset", "eth1", "mtu", 1000)
        ping = self.ping("-M", "do", "-s", "1200", "10.9.1.1")
        self.assertIn("Frag needed and DF set (mtu = 1000)", ping.stdout)
        route = self.sides[0].run(["ip", "route", "get", "10.9.1.1"], check=True).stdout
        self.assertIn("mtu 1000", route)

    def test_redirect_back_out_of_the_same_interface(self):
        capture = self.ns.capture("tap0", "icmp and ether src 02:00:00:00:00:01",
                                  ["icmp.type", "icmp.code", "icmp.redir_gw"], log("redirect-tshark"))
        capture.wait_for(r"Capture started")
        self.sides[0].ip("route", "add", "10.9.0.50/32", "via", "10.9.0.2")
        self.ping("10.9.0.50")
        redirect = captured(capture, 1, pattern=r"5,?[^\t]*\t.*")[0]
        self.assertEqual([field.split(",")[0] for field in redirect], ["5", "1", "10.9.0.50"])


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
