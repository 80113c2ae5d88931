"""The BSD stack's IP, ICMP and UDP against Linux: hosted_netboot_inet on tap0
in a network namespace, Linux at 10.9.0.1/24, configured with BOOTP's
vectors; tcpdump records tap0 and tshark decodes the record without a
warning. The test control's counters, its held clock reaching the stack's
timers, ping in its forms, UDP both ways against the stack's echo, port
unreachable, broadcasts to reuse-port sockets, routes and redirects."""

import os
import re
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.packets import icmp_message, ip_header, mac_bytes  # noqa: E402
from harness.netns import skip_unless_possible  # noqa: E402
from harness.tap_stack import TapStack  # noqa: E402

PROGRAM = os.environ["HOSTED_NETBOOT_INET"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
HERE = os.path.dirname(os.path.abspath(__file__))
PEER = [sys.executable, os.path.join(HERE, "harness", "udp_peer.py")]
STACK_MAC = "02:00:00:00:09:02"
STACK = "10.9.0.2"
LINUX = "10.9.0.1"
BROADCAST = "10.9.0.255"
WOULD_BLOCK = -6
# tshark checks every checksum it can (a bad one is an error in its expert info).
CHECKSUMS = ["-o", "ip.check_checksum:TRUE", "-o", "udp.check_checksum:TRUE", "-o", "tcp.check_checksum:TRUE"]


def eventually(probe, settled, bound=30):
    """Calls `probe` until `settled` holds for its value, for at most `bound` seconds; the last value."""
    deadline = time.monotonic() + bound
    while True:
        value = probe()
        if settled(value) or time.monotonic() > deadline:
            return value
        time.sleep(0.1)


class Stack(TapStack, unittest.TestCase):
    """One namespace, tap0 and the program for each test."""

    def setUp(self):
        self.open_tap("hnip", LINUX)
        self.pcap = self.log("pcap")
        self.recorder = self.ns.tcpdump("tap0", self.pcap, self.log("tcpdump"), "not ip6")
        self.start_stack(PROGRAM, STACK_MAC)
        self.configure_inet(STACK, BROADCAST)

    def log(self, name):
        return os.path.join(LOGS, f"hosted-netboot-ip-{self.id().split('.')[-1]}-{name}.log")

    def result(self, service, *args):
        """A service's own answer, which must not be an error."""
        result, _ = self.stack.ok(service, *args)
        return result

    def until(self, service, *args, settled):
        """Runs a service until `settled(answer, lines)` holds (bounded); its last answer and lines."""
        return eventually(lambda: self.stack.run(service, *args), lambda run: settled(*run))

    def frames(self, display_filter, fields):
        """The recorded frames matching `display_filter`: a list of field lists. Stops the recording."""
        self.stop_recording()
        return self.decode(display_filter, fields, check=True)

    def wait_frames(self, display_filter, fields, count):
        """The first `count` matching frames once recorded (the recording goes on)."""
        rows = eventually(lambda: self.decode(display_filter, fields, check=False), lambda r: len(r) >= count)
        return rows[:count]

    def decode(self, display_filter, fields, check):
        args = ["tshark", "-r", self.pcap, "-n", *CHECKSUMS, "-Y", display_filter, "-T", "fields", "-E", "occurrence=a"]
        for field in fields:
            args += ["-e", field]
        out = subprocess.run(args, capture_output=True, text=True, timeout=60, check=check).stdout
        return [line.split("\t") for line in out.splitlines()]

    def stop_recording(self):
        if self.recorder:
            time.sleep(0.3)  # the last frames reach the file
            self.recorder.stop()
            self.recorder = None

    def assertDecodesCleanly(self):
        """No frame of the record draws a warning or error from tshark's dissectors."""
        warned = self.frames("_ws.expert.severity >= 0x600000 || _ws.malformed",
                             ["frame.number", "_ws.expert.message"])
        self.assertEqual(warned, [], "tshark warns")

    def peer(self, *args, timeout=60):
        run = self.ns.run([*PEER, *map(str, args)], timeout=timeout)
        return run.stdout.strip()

    def counters(self):
        return self.stack.counters()

    def socket(self):
        s, _ = self.stack.ok("socket", 2, 2, 0)
        return s

    def linux_frame(self, packet):
        """An IP datagram from Linux's MAC to the stack's, as a frame."""
        return mac_bytes(STACK_MAC) + mac_bytes(self.linux_mac) + b"\x08\x00" + packet


class Control(Stack):
    def test_counters_and_the_held_clock_reach_the_stack(self):
        before = self.counters()
        for name in ("ips_total", "icps_inhist.8", "udps_ipackets", "tcps_rcvtotal"):
            self.assertIn(name, before)
        self.stack.call("hold")
        # A first fragment whose train never completes: freed 30 stepped seconds later.
        udp = struct.pack("!HHHH", 4000, 9, 1008, 0) + bytes(8)
        first = ip_header(LINUX, STACK, 17, len(udp), ident=0x4242, frag=0x2000)
        self.ns.send_frames("tap0", self.linux_frame(first + udp))
        counters = eventually(self.counters, lambda c: c["ips_fragments"] > before["ips_fragments"])
        self.assertEqual(counters["ips_fragments"], before["ips_fragments"] + 1)
        self.stack.call("step 29000")
        self.assertEqual(self.counters()["ips_fragtimeout"], 0)
        self.stack.call("step 2000")
        self.assertEqual(self.counters()["ips_fragtimeout"], 1)
        self.stack.call("release")


# Linux's side of an ICMP timestamp exchange: one request (type 13) with an
# originate time, the reply's originate, receive and transmit times printed.
TIMESTAMP = r"""
import socket, struct, sys
sys.path.insert(0, sys.argv[2])
from harness.packets import icmp_message
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
s.settimeout(30)
s.sendto(icmp_message(13, 0, struct.pack("!HH", 0x4d4d, 1), struct.pack("!III", 12345678, 0, 0)), (sys.argv[1], 0))
while True:
    packet, _ = s.recvfrom(200)
    kind, code, _, ident, seq, originate, received, transmitted = struct.unpack("!BBHHHIII", packet[20:40])
    if kind == 14 and ident == 0x4d4d:
        print(originate, received, transmitted)
        break
"""


class Ping(Stack):
    def ping(self, *args):
        run = self.ns.run(["ping", "-n", "-W", "5", *args], timeout=90)
        return run.returncode, run.stdout

    def replies(self):
        return self.frames(f"ip.src == {STACK} && icmp.type == 0", ["ip.ttl", "icmp.seq"])

    def test_echo_is_answered_with_ttl_255(self):
        code, out = self.ping("-c", "3", "-i", "0.2", STACK)
        self.assertEqual(code, 0, out)
        self.assertEqual(re.findall(r"from 10\.9\.0\.2: icmp_seq=\d+ ttl=(\d+)", out), ["255"] * 3, out)
        counters = self.counters()
        self.assertEqual((counters["icps_inhist.8"], counters["icps_outhist.0"]), (3, 3))
        self.assertEqual([ttl for ttl, _ in self.replies()], ["255"] * 3)
        self.assertDecodesCleanly()

    def test_3000_bytes_go_in_fragments_both_ways(self):
        code, out = self.ping("-c", "1", "-s", "3000", STACK)
        self.assertEqual(code, 0, out)
        self.assertIn("3008 bytes from 10.9.0.2", out)
        for source in (LINUX, STACK):
            pieces = self.frames(f"ip.src == {source} && ip.proto == 1", ["ip.len", "ip.frag_offset"])
            self.assertEqual(pieces, [["1500", "0"], ["1500", "185"], ["68", "370"]], f"from {source}")
        counters = self.counters()
        self.assertEqual((counters["ips_reassembled"], counters["ips_fragmented"], counters["ips_ofragments"]),
                         (1, 1, 3))
        self.assertDecodesCleanly()

    def test_record_route_and_timestamps_name_the_stack(self):
        code, out = self.ping("-c", "1", "-R", STACK)
        self.assertEqual(code, 0, out)
        route = re.search(r"RR:((?:\s+\d+\.\d+\.\d+\.\d+)+)", out)
        self.assertIsNotNone(route, out)
        self.assertIn(STACK, route.group(1).split(), out)
        code, out = self.ping("-c", "1", "-T", "tsandaddr", STACK)
        self.assertEqual(code, 0, out)
        self.assertRegex(out, r"TS:\s+10\.9\.0\.1\s+\d+ absolute\s+10\.9\.0\.2\s+[-+]?\d+", out)
        self.assertDecodesCleanly()

    def test_broadcast_echo_is_counted_not_answered(self):
        code, out = self.ping("-b", "-c", "2", "-i", "0.3", "-W", "1", BROADCAST)
        self.assertNotIn("from 10.9.0.2", out)
        counters = self.counters()
        self.assertEqual((counters["icps_bmcastecho"], counters["icps_outhist.0"]), (2, 0))
        self.assertEqual(self.replies(), [])
        self.assertDecodesCleanly()

    def test_timestamp_request_gets_equal_receive_and_transmit_times(self):
        run = self.ns.run([sys.executable, "-c", TIMESTAMP, STACK, HERE], timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        originate, received, transmitted = map(int, run.stdout.split())
        self.assertEqual(originate, 12345678)
        self.assertEqual(received, transmitted)
        self.assertLess(received, 24 * 3600 * 1000, "milliseconds since midnight")
        self.assertEqual(self.counters()["icps_outhist.14"], 1)
        self.assertDecodesCleanly()


class Udp(Stack):
    def fragments(self, source):
        """(payload length, offset in 8-byte units) of each UDP datagram's pieces from `source`, in order."""
        rows = self.frames(f"ip.src == {source} && ip.proto == 17", ["ip.len", "ip.frag_offset", "ip.flags.mf"])
        return [(int(length) - 20, int(offset), flag) for length, offset, flag in rows]

    def test_datagrams_both_ways_against_the_echo(self):
        echo = self.result("udpecho", 7)
        for length in (1472, 1473, 9216):
            self.assertEqual(self.peer("echo", 5000 + length % 1000, STACK, 7, length), f"reply {length} same")
        expected = [(1480, 0)] + [(1480, 0), (1, 185)] + [(1480, 185 * i) for i in range(6)] + [(344, 1110)]
        for source in (LINUX, STACK):
            got = [(length, offset) for length, offset, _ in self.fragments(source)]
            self.assertEqual(got, expected, f"the pieces from {source}")
        _, sinks = self.stack.ok("udpsinks")
        self.assertEqual(sinks, [f"{echo} got 3 pattern 3 bytes {1472 + 1473 + 9216} error 0"])
        self.assertDecodesCleanly()

    def test_unbound_port_answers_3_3_but_not_to_a_broadcast(self):
        self.assertEqual(self.peer("refused", STACK, 9999), "refused")
        self.assertEqual(self.peer("send", BROADCAST, 9998, 100, "broadcast"), "sent")
        self.assertEqual(self.peer("send", STACK, 9997, 100), "sent")
        fields = ["icmp.type", "icmp.code", "ip.dst", "udp.srcport", "udp.dstport", "udp.length"]
        unreachable = self.wait_frames(f"ip.src == {STACK} && icmp", fields, 2)
        self.assertEqual([row[:2] + row[4:] for row in unreachable],
                         [["3", "3", "9999", "15"], ["3", "3", "9997", "108"]], "3/3 quoting the UDP header")
        self.assertEqual([row[2] for row in unreachable], [f"{LINUX},{STACK}"] * 2, "the quoted header's addresses")
        counters = self.counters()
        self.assertEqual((counters["udps_noport"], counters["udps_noportbcast"]), (2, 1))
        self.assertDecodesCleanly()

    def test_connected_socket_learns_of_port_unreachable(self):
        s = self.socket()
        self.stack.ok("udpconnect", s, LINUX, 9996)
        self.assertEqual(self.result("udpsend", s, "-", 0, 20), 20)
        result, _ = self.until("udprecv", s, 100, settled=lambda result, _: result != WOULD_BLOCK)
        self.assertEqual(result, -61)
        self.assertEqual(self.stack.run("udprecv", s, 100)[0], WOULD_BLOCK, "the error is reported once")
        self.assertEqual(self.frames(f"ip.src == {LINUX} && icmp", ["icmp.type", "icmp.code"]), [["3", "3"]])
        self.assertDecodesCleanly()

    def test_stack_broadcast_needs_the_option(self):
        receiver = self.ns.start([*PEER, "recv", "2001"], self.log("receiver"))
        receiver.wait_for("ready")
        plain, allowed = self.socket(), self.socket()
        self.stack.ok("udpbind", allowed, "0.0.0.0", 0, "broadcast")
        self.assertEqual(self.stack.run("udpsend", plain, BROADCAST, 2001, 30)[0], -9)
        self.assertEqual(self.result("udpsend", allowed, BROADCAST, 2001, 30), 30)
        receiver.wait_for(rf"got 30 same from {re.escape(STACK)}:\d+")
        self.assertEqual(self.frames(f"ip.src == {STACK} && udp", ["eth.dst", "ip.dst"]),
                         [["ff:ff:ff:ff:ff:ff", BROADCAST]])
        self.assertDecodesCleanly()

    def test_linux_broadcast_reaches_every_reuse_port_socket(self):
        first = self.result("udpopen", 40, "0.0.0.0", 2000, "reuseport")
        self.assertEqual(self.peer("send", BROADCAST, 2000, 100, "broadcast"), "sent")
        expected = [f"{first + i} got 1 pattern 1 bytes 100 error 0" for i in range(40)]
        _, sinks = self.until("udpsinks", settled=lambda _, lines: lines == expected)
        self.assertEqual(sinks, expected)
        self.assertEqual(self.frames(f"ip.src == {STACK} && icmp", ["icmp.type"]), [], "nothing answers a broadcast")
        self.assertDecodesCleanly()


class Routes(Stack):
    REMOTE = "10.10.0.5"

    def route(self, *words):
        self.assertEqual(self.result("route", *words), 0)

    def rtget(self, destination):
        result, lines = self.stack.run("rtget", destination)
        if result < 0:
            return result
        return dict(zip(*[iter(lines[0].split())] * 2))

    def icmp_about(self, source, kind, code, rest, destination=REMOTE, length=1500):
        """An ICMP error from `source` to the stack quoting the stack's UDP datagram to `destination`."""
        quoted = ip_header(STACK, destination, 17, length - 20, ident=7) + struct.pack("!HHHH", 1024, 9, length - 20, 0)
        message = icmp_message(kind, code, rest, quoted)
        self.ns.send_frames("tap0", self.linux_frame(ip_header(source, STACK, 1, len(message)) + message))

    def until_route(self, destination, settled):
        return eventually(lambda: self.rtget(destination), settled)

    def test_default_route_sends_to_the_gateway(self):
        s = self.socket()
        self.assertEqual(self.stack.run("udpsend", s, self.REMOTE, 9, 10)[0], -63)
        self.route("add", "default", LINUX)
        self.assertEqual(self.result("udpsend", s, self.REMOTE, 9, 10), 10)
        self.assertEqual(self.rtget(self.REMOTE)["gateway"], LINUX, "the host route cloned from the default")
        sent = self.wait_frames(f"ip.dst == {self.REMOTE}", ["eth.dst", "udp.dstport"], 1)
        self.assertEqual(sent, [[self.linux_mac, "9"]])
        self.assertDecodesCleanly()

    def test_fragmentation_needed_lowers_then_locks_the_host_route(self):
        self.route("add", "default", LINUX)
        s = self.socket()
        self.assertEqual(self.result("udpsend", s, self.REMOTE, 9, 10), 10)
        host = self.rtget(self.REMOTE)
        self.assertEqual((host["mtu"], host["locks"]), ("1500", "0x0"), "a host route cloned for the datagram")
        self.icmp_about(LINUX, 3, 4, bytes(4))
        route = self.until_route(self.REMOTE, lambda r: r["mtu"] != "1500")
        self.assertEqual((route["mtu"], route["locks"]), ("1492", "0x0"), "the plateau below 1500")
        self.icmp_about(LINUX, 3, 4, struct.pack("!HH", 0, 200))
        route = self.until_route(self.REMOTE, lambda r: r["locks"] != "0x0")
        self.assertEqual((route["mtu"], route["locks"]), ("1492", "0x1"), "200 is too small: the MTU is locked")
        self.assertEqual(self.counters()["icps_inhist.3"], 2)
        self.assertDecodesCleanly()

    def test_redirect_from_the_gateway_only(self):
        self.route("add", "default", LINUX)
        self.stack.ok("rtwatch")
        self.icmp_about(LINUX, 5, 1, socket.inet_aton("10.9.0.3"))
        route = self.until_route(self.REMOTE, lambda r: r != -103)
        self.assertEqual(route["gateway"], "10.9.0.3")
        self.assertEqual(int(route["flags"], 16) & 0x17, 0x17, "up as a dynamic host route through a gateway")
        other = "10.10.0.6"
        self.icmp_about("10.9.0.7", 5, 1, socket.inet_aton("10.9.0.4"), destination=other)
        messages = []  # rtmsgs forgets what it printed
        eventually(lambda: messages.extend(self.stack.ok("rtmsgs")[1]),
                   lambda _: any(f"dst {other}" in m for m in messages))
        redirects = [m for m in messages if m.startswith("type 6 ")]
        self.assertEqual([m.split()[3] for m in redirects], ["0", "14"], "the second refused, both announced")
        self.assertIn(f"dst {self.REMOTE} gateway 10.9.0.3", redirects[0])
        self.assertIn(f"dst {other} gateway 10.9.0.4", redirects[1])
        self.assertEqual(self.rtget(other), -103, "no route made for the refused redirect")
        self.assertEqual(self.rtget(self.REMOTE)["gateway"], "10.9.0.3")
        self.assertDecodesCleanly()


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
