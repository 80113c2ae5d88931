"""The BSD stack's TCP input against crafted segments (scapy): hosted_netboot_inet
on tap0 in a network namespace, Linux at 10.9.0.1/24, a TCP sink listening and
a UDP echo on the stack. The rows' segments come from ports Linux's own TCP
does not hold, so the stack's TCP answers are kept from Linux's TCP (dropped
on tap0's ingress, after the capture has seen them). As in bsd_ip_rows_test,
each row ends with a marker datagram to the echo; what the stack sent before
it came back is the row's answer, and the TCP counters of `WATCHED` moved
exactly as the row says."""

import os
import struct
import sys
import unittest
from collections import namedtuple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.netns import skip_unless_possible  # noqa: E402
import bsd_ip_rows_test as ip_rows  # noqa: E402
from bsd_ip_rows_test import LINUX_IP, STACK_IP  # noqa: E402

from scapy.layers.inet import IP, TCP  # noqa: E402
from scapy.packet import Raw  # noqa: E402

PORT = 5
CLOSED_PORT = 9
CONNECTION_PORT = 40100
LINUX_ISS = 5000

WATCHED = ["tcps_rcvbadsum", "tcps_rcvbadoff", "tcps_rcvshort", "tcps_rcvduppack", "tcps_rcvdupbyte",
           "tcps_rcvpartduppack", "tcps_rcvpackafterwin", "tcps_rcvbyteafterwin", "tcps_rcvoopack",
           "tcps_rcvoobyte", "tcps_rcvafterclose", "tcps_rcvwinprobe", "tcps_pawsdrop", "tcps_badsyn",
           "tcps_listendrop", "tcps_accepts", "tcps_drops", "tcps_conndrops", "tcps_closed"]

# NOP NOP timestamp (value 1, echo 0), and NOP window scale 0.
TIMESTAMP = b"\x01\x01\x08\x0a" + struct.pack("!II", 1, 0)
WINDOW_SCALE = b"\x01\x03\x03\x00"
# What our SYN|ACK carries: MSS 1460 alone, or with the options the SYN had.
MSS = ["MSS"]
MSS_TIMESTAMP = ["MSS", "NOP", "NOP", "Timestamp"]
MSS_BOTH = ["MSS", "NOP", "WScale", "NOP", "NOP", "Timestamp"]

# The established connection: Linux's next sequence, the stack's, the stack's window.
Connection = namedtuple("Connection", "seq ack window")


def segment(sport, flags, seq, ack=0, data=b"", options=b"", dport=PORT, **fields):
    """A TCP segment from Linux as an IP datagram (bytes); `options` are raw bytes
    (a multiple of 4) and `fields` override the header (chksum, dataofs)."""
    header = TCP(sport=sport, dport=dport, flags=flags, seq=seq, ack=ack, window=8192,
                 dataofs=5 + len(options) // 4)
    for name, value in fields.items():
        setattr(header, name, value)
    return bytes(IP(src=LINUX_IP, dst=STACK_IP) / header / Raw(options + data))


def syn_rows(sport, name, options, answer_options):
    """A SYN to the listener with raw `options`, then a RST closing what it opened."""
    return (name, [segment(sport, "S", LINUX_ISS, options=options), segment(sport, "R", LINUX_ISS + 1)],
            ("SA", LINUX_ISS + 1, answer_options), {"tcps_accepts": 1, "tcps_drops": 1, "tcps_closed": 1})


def rows(c):
    """name, datagrams, the stack's answer ("nothing" or (flags, ack, option names)), counters moved."""
    window_edge = c.seq + c.window
    return [
        ("checksum wrong", [segment(40201, "S", LINUX_ISS, chksum=0x1234)], "nothing", {"tcps_rcvbadsum": 1}),
        ("data offset 4", [segment(40202, "S", LINUX_ISS, dataofs=4)], "nothing", {"tcps_rcvbadoff": 1}),
        ("data offset beyond the segment", [segment(40202, "S", LINUX_ISS, dataofs=15)], "nothing",
         {"tcps_rcvbadoff": 1}),
        syn_rows(40203, "SYN with MSS alone", b"", MSS),
        syn_rows(40204, "SYN with a timestamp", TIMESTAMP, MSS_TIMESTAMP),
        syn_rows(40205, "SYN with window scale and timestamp", WINDOW_SCALE + TIMESTAMP, MSS_BOTH),
        syn_rows(40206, "option length 0 ends the options", b"\x03\x00\x00\x00" + TIMESTAMP, MSS),
        syn_rows(40207, "option length 1 ends the options", b"\x03\x01\x00\x00" + TIMESTAMP, MSS),
        syn_rows(40208, "option overrunning the header ends the options", TIMESTAMP + b"\x01\x01\x03\x0c",
                 MSS_TIMESTAMP),
        # Before the connection is established its FIN waits in the reassembly queue, unacknowledged.
        ("SYN|FIN to the listener: a SYN, its FIN queued",
         [segment(40209, "SF", LINUX_ISS), segment(40209, "R", LINUX_ISS + 1)], ("SA", LINUX_ISS + 1, MSS),
         {"tcps_accepts": 1, "tcps_rcvoopack": 1, "tcps_drops": 1, "tcps_closed": 1}),
        ("SYN|FIN to a closed port", [segment(40210, "SF", LINUX_ISS, dport=CLOSED_PORT)],
         ("RA", LINUX_ISS + 1, []), {}),
        ("data wholly beyond the window", [segment(CONNECTION_PORT, "PA", window_edge + 1000, c.ack, b"x" * 10)],
         ("A", c.seq, []), {"tcps_rcvpackafterwin": 1, "tcps_rcvbyteafterwin": 10}),
        ("data wholly before the window", [segment(CONNECTION_PORT, "PA", c.seq - 10, c.ack, b"x" * 10)],
         ("A", c.seq, []), {"tcps_rcvduppack": 1, "tcps_rcvdupbyte": 10}),
        ("data reaching past the window: cut and queued", [segment(CONNECTION_PORT, "PA", window_edge - 4, c.ack,
                                                                   b"x" * 10)],
         ("A", c.seq, []), {"tcps_rcvpackafterwin": 1, "tcps_rcvbyteafterwin": 6, "tcps_rcvoopack": 1,
                            "tcps_rcvoobyte": 4}),
        ("RST beyond the window: counted, unanswered", [segment(CONNECTION_PORT, "R", window_edge + 1000)], "nothing",
         {"tcps_rcvpackafterwin": 1}),
    ]


class TcpRows(ip_rows.IpRows):
    watched = WATCHED

    def setUp(self):
        super().setUp()
        # Linux's TCP knows none of the rows' connections: it must not reset them.
        self.ns.drop_ingress("tap0", match="ip protocol tcp")
        self.stack.ok("tcpserve", PORT, "sink")

    def log(self, name):
        return os.path.join(ip_rows.LOGS, f"bsd-tcp-rows-{self.id().split('.')[-1]}-{name}.log")

    @staticmethod
    def describe(sent):
        answers = []
        for reply in sent:
            if TCP in reply and (reply.src, reply.dst) == (STACK_IP, LINUX_IP):
                answers.append((str(reply[TCP].flags), reply[TCP].ack, [o[0] for o in reply[TCP].options]))
            else:
                answers.append(reply.summary())
        return "nothing" if not answers else answers[0] if len(answers) == 1 else answers

    def connect(self):
        """A connection to the listener from CONNECTION_PORT, without options."""
        sent = self.exchange([segment(CONNECTION_PORT, "S", LINUX_ISS)])
        syn_ack = [p[TCP] for p in sent if TCP in p and p[TCP].flags == "SA"]
        self.assertEqual(len(syn_ack), 1, sent)
        ours = syn_ack[0].seq + 1
        self.exchange([segment(CONNECTION_PORT, "A", LINUX_ISS + 1, ours)])
        return Connection(LINUX_ISS + 1, ours, syn_ack[0].window)

    def test_rows(self):
        self.exchange([])  # ARP settles before the rows
        connection = self.connect()
        self.check_rows(rows(connection))
        # The connection outlived its rows: old data still draws its ACK.
        old = segment(CONNECTION_PORT, "PA", connection.seq - 10, connection.ack, b"x" * 10)
        self.assertEqual(self.describe(self.exchange([old])), ("A", connection.seq, []))


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
