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
from harness.hosted_prom import HostedProm  # noqa: E402
from harness.netns import Namespace, skip_unless_possible, unique_name  # noqa: E402

PROGRAM = os.environ["HOSTED_NETBOOT_INET"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
PEER = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness", "udp_peer.py")]
STACK_MAC = "02:00:00:00:09:02"
STACK = "10.9.0.2"
LINUX = "10.9.0.1"
BROADCAST = "10.9.0.255"
WOULD_BLOCK = -6


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ip_header(src, dst, proto, payload_length, ident=1, frag=0, ttl=64):
    """A 20-byte IPv4 header; `frag` is the flags and offset word."""
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + payload_length, ident, frag, ttl, proto, 0,
                         socket.inet_aton(src), socket.inet_aton(dst))
    return header[:10] + struct.pack("!H", checksum(header)) + header[12:]


def icmp_message(kind, code, rest, body):
    """An ICMP message: type, code, the 4-byte word `rest`, then `body`, checksummed."""
    message = struct.pack("!BBH", kind, code, 0) + rest + body
    return message[:2] + struct.pack("!H", checksum(message)) + message[4:]


def mac(text):
    return bytes.fromhex(text.replace(":", ""))


class Stack(unittest.TestCase):
    """One namespace, tap0 and the program for each test."""

    def setUp(self):
        self.ns = Namespace(unique_name("hnip"))
        self.addCleanup(self.ns.remove)
        self.ns.add_tap("tap0", address=f"{LINUX}/24")
        self.linux_mac = self.ns.run(["cat", "/sys/class/net/tap0/address"], check=True).stdout.strip()
        self.pcap = self.log("pcap")
        self.recorder = self.ns.tcpdump("tap0", self.pcap, self.log("tcpdump"), "not ip6")
        self.stack = HostedProm(self.ns, PROGRAM, ["--tap", f"tap0,{STACK_MAC}"], self.log("program"))
        self.assertEqual(self.answer("ifconfig", "lo0", "inet", "127.0.0.1"), 0)
        self.assertEqual(self.answer("ifconfig", "eth0", "inet", STACK, "broadcast", BROADCAST,
                                     "netmask", "255.255.255.0"), 0)

    def log(self, name):
        return os.path.join(LOGS, f"hosted-netboot-ip-{self.id().split('.')[-1]}-{name}.log")

    def answer(self, service, *args):
        _, lines = self.stack.ok(service, *args)
        return int(lines[0])

    def frames(self, display_filter, fields):
        """The recorded frames matching `display_filter`: a list of field lists. Stops the recording."""
        self.stop_recording()
        args = ["tshark", "-r", self.pcap, "-n", "-Y", display_filter, "-T", "fields", "-E", "occurrence=a"]
        for field in fields:
            args += ["-e", field]
        out = subprocess.run(args, capture_output=True, text=True, timeout=60, check=True).stdout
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
        return mac(STACK_MAC) + mac(self.linux_mac) + b"\x08\x00" + packet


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
        deadline = time.monotonic() + 30
        while self.counters()["ips_fragments"] == before["ips_fragments"] and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.counters()["ips_fragments"], before["ips_fragments"] + 1)
        self.stack.call("step 29000")
        self.assertEqual(self.counters()["ips_fragtimeout"], 0)
        self.stack.call("step 2000")
        self.assertEqual(self.counters()["ips_fragtimeout"], 1)
        self.stack.call("release")


class Udp(Stack):
    def fragments(self, source):
        """(payload length, offset in 8-byte units) of each UDP datagram's pieces from `source`, in order."""
        rows = self.frames(f"ip.src == {source} && ip.proto == 17", ["ip.len", "ip.frag_offset", "ip.flags.mf"])
        return [(int(length) - 20, int(offset), flag) for length, offset, flag in rows]

    def test_datagrams_both_ways_against_the_echo(self):
        echo = self.answer_or("udpecho", 7)
        for length in (1472, 1473, 9216):
            self.assertEqual(self.peer("echo", 5000 + length % 1000, STACK, 7, length), f"reply {length} same")
        expected = [(1480, 0)] + [(1480, 0), (1, 185)] + [(1480, 185 * i) for i in range(6)] + [(344, 1110)]
        for source in (LINUX, STACK):
            got = [(length, offset) for length, offset, _ in self.fragments(source)]
            self.assertEqual(got, expected, f"the pieces from {source}")
        _, sinks = self.stack.ok("udpsinks")
        self.assertEqual(sinks, [f"{echo} got 3 pattern 3 bytes {1472 + 1473 + 9216} error 0"])
        self.assertDecodesCleanly()

    def answer_or(self, service, *args):
        result, _ = self.stack.ok(service, *args)
        return result


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
