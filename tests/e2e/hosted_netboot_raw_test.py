"""Raw IP sockets of the BSD stack against Linux: hosted_netboot_inet on tap0
in a network namespace (the fixture of hosted_netboot_ip_test.py), Linux at
10.9.0.1/24. An echo request from a protocol-1 raw socket leaves once ARP
resolves and Linux's reply reaches both protocol-1 sockets, while echo
requests the stack answers reach neither; an IGMP query to 224.0.0.1 reaches
a protocol-2 socket; the address add reports 224.0.0.1 once, and a socket's
join and drop send a report and a leave. tcpdump records tap0 and tshark
decodes the record without a warning."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.netns import skip_unless_possible  # noqa: E402
from harness.packets import icmp_message  # noqa: E402
from hosted_netboot_ip_test import LINUX, LOGS, STACK, WOULD_BLOCK, Stack, eventually  # noqa: E402

AF_INET, SOCK_RAW = 2, 3
GROUP = "224.1.2.3"
ALL_HOSTS = "224.0.0.1"
# Linux's side: MESSAGE (hex) from a raw IGMP socket to GROUP out of tap0's ADDRESS.
IGMP_SEND = r"""
import socket, sys
address, group, message = sys.argv[1:]
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_IGMP)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
s.sendto(bytes.fromhex(message), (group, 0))
"""


class RawSockets(Stack):
    def log(self, name):
        return os.path.join(LOGS, f"hosted-netboot-raw-{self.id().split('.')[-1]}-{name}.log")

    def result(self, service, *args):
        """A service's answer (the "= " number)."""
        return self.stack.run(service, *args)[0]

    def raw_socket(self, protocol):
        s = self.result("socket", AF_INET, SOCK_RAW, protocol)
        self.assertGreaterEqual(s, 0)
        return s

    def received(self, s):
        """The next datagram waiting on raw socket `s` as the words of its line, or the answer (-6: none)."""
        answer, lines = self.stack.run("rawrecv", s)
        return dict(zip(lines[0].split()[::2], lines[0].split()[1::2])) if answer >= 0 else answer

    def wait_received(self, s):
        return eventually(lambda: self.received(s), lambda got: got != WOULD_BLOCK)

    def test_echo_from_a_raw_socket_and_the_reply_to_both_sockets(self):
        first, second = self.raw_socket(1), self.raw_socket(1)
        self.assertEqual(self.result("rawping", first, LINUX, 0x5157, 7), 16)
        reply = {"from": LINUX, "proto": "1", "type": "0", "code": "0", "id": str(0x5157), "seq": "7",
                 "len": "36"}
        self.assertEqual(self.wait_received(first), reply)
        self.assertEqual(self.wait_received(second), reply)

        # Requests the stack answers never reach a raw socket.
        run = self.ns.run(["ping", "-n", "-c", "2", "-i", "0.2", "-W", "5", STACK], timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertEqual((self.received(first), self.received(second)), (WOULD_BLOCK, WOULD_BLOCK))

        rows = self.frames("arp || icmp", ["frame.number", "arp.opcode", "arp.src.proto_ipv4",
                                           "arp.dst.proto_ipv4", "ip.src", "icmp.type"])

        def frame_of(opcode="", sender="", target="", source="", kind=""):
            return next(int(row[0]) for row in rows if row[1:] == [opcode, sender, target, source, kind])

        request, answer = frame_of("1", STACK, LINUX), frame_of("2", LINUX, STACK)
        echo = frame_of(source=STACK, kind="8")
        self.assertLess(request, answer)
        self.assertLess(answer, echo, "the echo request waited for ARP")
        self.assertLess(echo, frame_of(source=LINUX, kind="0"))
        self.assertEqual([row[4:] for row in rows if row[4:] == [STACK, "0"]], [[STACK, "0"]] * 2,
                         "Linux's two requests answered")
        self.assertDecodesCleanly()

    def test_igmp_to_all_hosts_reaches_a_protocol_2_socket(self):
        igmp, icmp = self.raw_socket(2), self.raw_socket(1)
        # An IGMP version 2 query (0x11, 10 s) has the layout of an ICMP message.
        query = icmp_message(0x11, 100, bytes(4), b"")
        run = self.ns.run([sys.executable, "-c", IGMP_SEND, LINUX, ALL_HOSTS, query.hex()], timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        got = eventually(lambda: self.received(igmp), lambda g: g != WOULD_BLOCK and g.get("type") == "17")
        self.assertIsInstance(got, dict, "no query arrived")
        self.assertEqual((got["from"], got["proto"], got["len"]), (LINUX, "2", "28"))
        self.assertEqual(self.received(icmp), WOULD_BLOCK)
        self.assertDecodesCleanly()

    def test_address_add_reports_all_hosts_and_a_join_and_drop_report_and_leave(self):
        s = self.raw_socket(2)
        self.assertEqual(self.result("ipjoin", s, GROUP, STACK), 0)
        self.assertEqual(self.result("ipdrop", s, GROUP, STACK), 0)
        self.assertEqual(self.result("ipdrop", s, GROUP, STACK), -50, "no longer a member")
        sent = self.wait_frames(f"igmp && ip.src == {STACK}", ["igmp.type", "igmp.maddr", "ip.dst"], 3)
        self.assertEqual(sent, [["0x16", ALL_HOSTS, ALL_HOSTS], ["0x16", GROUP, GROUP], ["0x17", GROUP, GROUP]])
        self.assertEqual(len(self.frames(f"igmp && ip.src == {STACK}", ["igmp.type"])), 3, "nothing more")
        self.assertDecodesCleanly()


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
