"""The BSD stack's IP, ICMP and UDP input against crafted frames (scapy):
hosted_netboot_inet on tap0 in a network namespace, Linux at 10.9.0.1/24,
a UDP echo on the stack. Each row sends its frames from Linux and then a
marker datagram to the echo; what the stack sent before the marker came
back is the row's answer, and the stack's counters moved exactly as the row says
(every counter of `WATCHED` not named by the row stays put)."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.netns import skip_unless_possible  # noqa: E402
from harness.tap_stack import TapStack  # noqa: E402

from scapy.layers.inet import ICMP, IP, UDP, IPOption_RR, IPOption_LSRR  # noqa: E402
from scapy.layers.l2 import Ether  # noqa: E402
from scapy.packet import Raw  # noqa: E402
from scapy.utils import checksum  # noqa: E402

PROGRAM = os.environ["HOSTED_NETBOOT_INET"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
STACK_MAC = "02:00:00:00:09:02"
STACK_IP = "10.9.0.2"
LINUX_IP = "10.9.0.1"
ECHO_PORT = 7
LINUX_PORT = 40007

# Every error counter a row may move; a row names those it moves and by how much.
WATCHED = ["ips_badsum", "ips_tooshort", "ips_toosmall", "ips_badhlen", "ips_badlen", "ips_fragments",
           "ips_fragdropped", "ips_cantforward", "ips_reassembled", "ips_badoptions", "ips_badvers",
           "ips_toolong", "icps_error", "icps_oldicmp", "icps_tooshort", "icps_checksum", "icps_badlen",
           "icps_badcode", "icps_outhist.3", "icps_outhist.12", "udps_hdrops", "udps_badsum", "udps_nosum",
           "udps_badlen", "udps_noport"]


def with_options(packet, options):
    """The IP datagram `packet` with raw `options` bytes after its 20-byte header (lengths and
    header checksum made to fit)."""
    data = bytes(packet)
    header = bytearray(data[:20] + options)
    header[0] = 0x40 | len(header) // 4
    header[2:4] = struct.pack("!H", len(header) + len(data) - 20)
    header[10:12] = b"\0\0"
    header[10:12] = struct.pack("!H", checksum(bytes(header)))
    return bytes(header) + data[20:]


def patched(packet, offset, value, fix_checksum=True):
    """The datagram with `value` (bytes) written at `offset`, its header checksum fixed."""
    data = bytearray(bytes(packet))
    data[offset:offset + len(value)] = value
    if fix_checksum:
        hlen = (data[0] & 15) * 4
        data[10:12] = b"\0\0"
        data[10:12] = struct.pack("!H", checksum(bytes(data[:hlen])))
    return bytes(data)


def longer(packet, tail):
    """The datagram with `tail` after its data, inside its total length."""
    data = bytes(packet) + tail
    return patched(data, 2, struct.pack("!H", len(data)))


def echo(payload=b"row echo payload", ident=0x5151, dst=STACK_IP, **ip):
    return IP(src=LINUX_IP, dst=dst, **ip) / ICMP(id=ident, seq=1) / payload


def udp(payload=b"row udp payload", dport=ECHO_PORT, **fields):
    return IP(src=LINUX_IP, dst=STACK_IP) / UDP(sport=LINUX_PORT, dport=dport, **fields) / payload


def fragments(datagram, pieces):
    """Fragments of the whole datagram `datagram` (bytes): (start, end, more) byte ranges of its
    data, each with the datagram's header, flags and offset set."""
    header, data = datagram[:20], datagram[20:]
    out = []
    for start, end, more in pieces:
        h = bytearray(header)
        h[2:4] = struct.pack("!H", 20 + end - start)
        h[6:8] = struct.pack("!H", (0x2000 if more else 0) | start // 8)
        h[10:12] = b"\0\0"
        h[10:12] = struct.pack("!H", checksum(bytes(h)))
        out.append(bytes(h) + data[start:end])
    return out


def overlapping_echo():
    """An echo request in five fragments that overlap, and the data its reassembly carries.
    Wrong bytes sit where the rules must throw them away: a fragment reaching over the
    front of one already queued wins there; one reaching back over data already queued
    loses there; one wholly inside queued data is dropped. The request's checksum is right
    only for the data the rules keep."""
    data = b"A" * 16 + b"B" * 8 + b"C" * 16
    whole = bytes(IP(src=LINUX_IP, dst=STACK_IP, id=0x7777) / ICMP(id=0x7777, seq=1) / data)
    wrong = whole[:20] + b"x" * 48
    mixed = whole[:36] + wrong[36:44] + whole[44:]  # data bytes 16-24 wrong, 24-32 right
    late = whole[:44] + wrong[44:52] + whole[52:]  # data bytes 24-32 wrong, 32-40 right
    pieces = fragments(mixed, [(16, 32, True)])
    pieces += fragments(whole, [(0, 24, True)])  # its 16-24 win over the queued wrong ones
    pieces += fragments(late, [(24, 40, True)])  # its wrong 24-32 lose to the queued right ones
    pieces += fragments(wrong, [(8, 16, True)])  # inside 0-24: dropped
    pieces += fragments(whole, [(40, 48, False)])
    return pieces, data


def oversize_fragments():
    """A train whose reassembled length is 65536: 44 fragments of 1480 bytes and a last of 396."""
    data = bytes(i & 255 for i in range(65516 - 8))
    whole = bytes(IP(src=LINUX_IP, dst=STACK_IP, id=0x6666, proto=1)) + bytes(ICMP(id=0x6666)) + data
    length = len(whole) - 20
    cuts = list(range(0, length, 1480))
    return fragments(whole, [(start, min(start + 1480, length), start + 1480 < length) for start in cuts])


def later_fragment_with_bad_option():
    frame = with_options(IP(src=LINUX_IP, dst=STACK_IP, id=0x5555, flags="MF", frag=1) / Raw(b"x" * 16),
                         b"\x07\x00\x00\x00")
    return frame


def icmp_error_with_bad_option():
    quoted = bytes(IP(src=STACK_IP, dst=LINUX_IP, proto=17) / UDP(sport=ECHO_PORT, dport=LINUX_PORT))[:28]
    error = IP(src=LINUX_IP, dst=STACK_IP) / ICMP(type=3, code=3) / quoted
    return with_options(error, b"\x07\x00\x00\x00")


# name, datagrams, what the stack answers ("nothing", ("icmp", type, code, pointer),
# ("echo", data), ("udp", data)), counters moved.
ROWS = [
    ("version 6", [patched(echo(), 0, b"\x65")], "nothing", {"ips_badvers": 1}),
    ("header length 16", [patched(echo(), 0, b"\x44")], "nothing", {"ips_badhlen": 1}),
    ("header checksum", [patched(echo(), 10, b"\x12\x34", fix_checksum=False)], "nothing", {"ips_badsum": 1}),
    ("total length past the frame", [patched(echo(), 2, struct.pack("!H", 200))], "nothing", {"ips_tooshort": 1}),
    ("total length inside the header", [patched(echo(), 2, struct.pack("!H", 19))], "nothing",
     {"ips_badlen": 1}),
    ("total length short of the frame: trimmed", [bytes(echo(b"kept")) + b"trailing bytes"], ("echo", b"kept"),
     {}),
    ("option length 0", [with_options(echo(), b"\x07\x00\x00\x00")], ("icmp", 12, 0, 21),
     {"ips_badoptions": 1, "icps_error": 1, "icps_outhist.12": 1}),
    ("option length 1", [with_options(echo(), b"\x44\x01\x00\x00")], ("icmp", 12, 0, 21),
     {"ips_badoptions": 1, "icps_error": 1, "icps_outhist.12": 1}),
    ("option overrunning the header", [with_options(echo(), b"\x01\x07\x0c\x04")], ("icmp", 12, 0, 22),
     {"ips_badoptions": 1, "icps_error": 1, "icps_outhist.12": 1}),
    ("record route", [bytes(echo(options=[IPOption_RR(routers=["0.0.0.0"])]))], ("echo", b"row echo payload"),
     {}),
    ("loose source route to another host", [bytes(echo(dst="10.9.0.77", options=[
        IPOption_LSRR(routers=["10.9.0.2"])]))], ("icmp", 3, 5, None),
     {"ips_badoptions": 1, "icps_error": 1, "icps_outhist.3": 1}),
    ("loose source route ending here", [bytes(echo(options=[IPOption_LSRR(routers=["10.9.0.1"], pointer=8)]))],
     ("icmp", 3, 5, None), {"ips_badoptions": 1, "icps_error": 1, "icps_outhist.3": 1}),
    ("loose source route passing through", [bytes(echo(options=[IPOption_LSRR(routers=["10.9.0.5"])]))],
     "nothing", {"ips_cantforward": 1}),
    ("overlapping fragments", overlapping_echo()[0], ("echo", overlapping_echo()[1]),
     {"ips_fragments": 5, "ips_fragdropped": 1, "ips_reassembled": 1}),
    ("reassembled length 65536", oversize_fragments(), "nothing", {"ips_fragments": 45, "ips_toolong": 1}),
    ("UDP length 7", [patched(udp(), 24, struct.pack("!H", 7))], "nothing", {"udps_badlen": 1}),
    ("UDP length past the datagram", [patched(udp(), 24, struct.pack("!H", 100))], "nothing", {"udps_badlen": 1}),
    ("UDP length short of the datagram: trimmed", [longer(udp(b"kept"), b"more")], ("udp", b"kept"), {}),
    ("UDP checksum 0 taken", [bytes(udp(chksum=0))], ("udp", b"row udp payload"), {"udps_nosum": 1}),
    ("UDP checksum wrong", [patched(udp(), 26, b"\x12\x34")], "nothing", {"udps_badsum": 1}),
    ("UDP to a closed port", [bytes(udp(dport=9))], ("icmp", 3, 3, None),
     {"udps_noport": 1, "icps_error": 1, "icps_outhist.3": 1}),
    ("ICMP length 4", [bytes(IP(src=LINUX_IP, dst=STACK_IP, proto=1) / Raw(b"\x08\x00\xf7\xff"))], "nothing",
     {"icps_tooshort": 1}),
    ("ICMP checksum", [bytes(IP(src=LINUX_IP, dst=STACK_IP) / ICMP(chksum=0x1234) / (b"x" * 8))], "nothing",
     {"icps_checksum": 1}),
    ("ICMP error quoting too little", [bytes(IP(src=LINUX_IP, dst=STACK_IP) / ICMP(type=3, code=3) /
                                             bytes(IP(src=STACK_IP, dst=LINUX_IP, proto=17))[:20])], "nothing",
     {"icps_badlen": 1}),
    ("nothing about an ICMP error", [icmp_error_with_bad_option()], "nothing",
     {"ips_badoptions": 1, "icps_error": 1, "icps_oldicmp": 1}),
    ("nothing about a later fragment", [later_fragment_with_bad_option()], "nothing",
     {"ips_badoptions": 1, "icps_error": 1}),
]


class IpRows(TapStack, unittest.TestCase):
    watched = WATCHED

    def setUp(self):
        self.open_tap("bsdrows", LINUX_IP)
        self.start_stack(PROGRAM, STACK_MAC)
        self.configure_inet(STACK_IP, "10.9.0.255")
        self.stack.ok("udpecho", ECHO_PORT)
        self.markers = 0

    def log(self, name):
        return os.path.join(LOGS, f"bsd-ip-rows-{self.id().split('.')[-1]}-{name}.log")

    def frame(self, datagram):
        return bytes(Ether(src=self.linux_mac, dst=STACK_MAC, type=0x0800)) + datagram

    def exchange(self, datagrams):
        """Sends the datagrams and a marker datagram to the echo; the stack's IPv4 datagrams sent
        before the marker came back (cut to their total length: no Ethernet padding). The echo
        answers in its own turn, after what IP input sends at once, and in order."""
        self.markers += 1
        tag = b"marker %04d" % self.markers
        marker = bytes(udp(tag))
        arrived = self.ns.exchange_frames("tap0", [self.frame(d) for d in datagrams + [marker]], tag)
        sent = [Ether(f) for f in arrived[:-1]]
        return [IP(bytes(f[IP])[:f[IP].len]) for f in sent if IP in f and f[Ether].src == STACK_MAC]

    def counters(self):
        values = self.stack.counters()
        return {name: values[name] for name in self.watched}

    @staticmethod
    def describe(sent):
        """The stack's answer in the rows' terms."""
        if not sent:
            return "nothing"
        answers = []
        for reply in sent:
            if (reply.src, reply.dst) != (STACK_IP, LINUX_IP):
                answers.append(reply.summary())
            elif ICMP in reply and reply[ICMP].type == 0:
                answers.append(("echo", bytes(reply[ICMP].payload)))
            elif ICMP in reply:
                icmp = reply[ICMP]
                answers.append(("icmp", icmp.type, icmp.code, icmp.ptr if icmp.type == 12 else None))
            elif UDP in reply and (reply[UDP].sport, reply[UDP].dport) == (ECHO_PORT, LINUX_PORT):
                answers.append(("udp", bytes(reply[UDP].payload)))
            else:
                answers.append(reply.summary())
        return answers[0] if len(answers) == 1 else answers

    def check_rows(self, rows):
        """Each row's answer and the counters it moved, as a subtest."""
        for name, datagrams, expected, moved in rows:
            with self.subTest(name):
                before = self.counters()
                answer = self.describe(self.exchange(datagrams))
                after = self.counters()
                deltas = {counter: after[counter] - before[counter] for counter in self.watched
                          if after[counter] != before[counter]}
                self.assertEqual((answer, deltas), (expected, moved))

    def test_rows(self):
        self.exchange([])  # ARP settles before the rows
        self.check_rows(ROWS)

if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
