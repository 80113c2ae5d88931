"""The BSD stack's internet drivers against Linux: hosted_netboot_inet on
tap0 in a network namespace, Linux at 10.9.0.1/24, tshark on tap0. BOOTP's
vectors run through the program's Ifconfig service; ARP then announces the
address, answers Linux's arping (and its duplicate-address probe) with the
port's MAC, holds an echo request until Linux answers the stack's own
request, and answers none of the malformed frames."""

import os
import re
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.packets import mac_bytes  # noqa: E402
from harness.netns import skip_unless_possible  # noqa: E402
from harness.tap_stack import TapStack  # noqa: E402

PROGRAM = os.environ["HOSTED_NETBOOT_INET"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
STACK_MAC = "02:00:00:00:09:02"
STACK_IP = "10.9.0.2"
LINUX_IP = "10.9.0.1"
BROADCAST_MAC = "ff:ff:ff:ff:ff:ff"
ARP_FIELDS = ["arp.opcode", "arp.src.hw_mac", "arp.src.proto_ipv4", "arp.dst.proto_ipv4"]


def arp_frame(sender_mac, sender_ip, target_ip, hardware=1, lengths=(6, 4), source_mac=None):
    """An ARP request on the wire; `lengths` other than (6, 4) keep the 28-byte body."""
    body = struct.pack("!HHBBH", hardware, 0x0800, lengths[0], lengths[1], 1)
    body += mac_bytes(sender_mac) + socket.inet_aton(sender_ip) + bytes(6) + socket.inet_aton(target_ip)
    return mac_bytes(BROADCAST_MAC) + mac_bytes(source_mac or sender_mac) + b"\x08\x06" + body


class HostedNetbootInet(TapStack, unittest.TestCase):
    def setUp(self):
        self.open_tap("hninet", LINUX_IP)
        self.capture = self.ns.capture("tap0", "arp or icmp", ["icmp.type", "ip.src", *ARP_FIELDS],
                                       self.log("tshark"))
        self.start_stack(PROGRAM, STACK_MAC)

    def log(self, name):
        return os.path.join(LOGS, f"hosted-netboot-inet-{self.id().split('.')[-1]}-{name}.log")

    def arp_line(self, opcode, mac, sender, target):
        return rf"(?m)^\t\t{opcode}\t{re.escape(mac)}\t{re.escape(sender)}\t{re.escape(target)}$"

    def test_address_is_announced_and_arping_gets_the_port(self):
        self.configure_inet(STACK_IP, "10.9.0.255")
        self.capture.wait_for(self.arp_line(1, STACK_MAC, STACK_IP, STACK_IP))
        run = self.ns.run(["arping", "-c", "3", "-w", "30", "-I", "tap0", STACK_IP], timeout=60)
        replies = re.findall(r"reply from 10\.9\.0\.2 \[([0-9A-Fa-f:]+)\]", run.stdout)
        self.assertEqual([mac.lower() for mac in replies], [STACK_MAC] * 3, run.stdout)
        probe = self.ns.run(["arping", "-D", "-c", "2", "-w", "30", "-I", "tap0", STACK_IP], timeout=60)
        self.assertEqual(probe.returncode, 1, "the address is in use:\n" + probe.stdout)
        self.assertIn(f"[{STACK_MAC.upper()}]", probe.stdout.upper())

    def test_echo_request_waits_for_linux_to_answer_arp(self):
        self.configure_inet(STACK_IP, "10.9.0.255")
        self.assertEqual(self.answer("ping", STACK_IP, LINUX_IP), 0, "held, not refused")
        request = self.capture.wait_for(self.arp_line(1, STACK_MAC, STACK_IP, LINUX_IP))
        answer = self.capture.wait_for(self.arp_line(2, self.linux_mac, LINUX_IP, STACK_IP))
        echo = self.capture.wait_for(rf"(?m)^8\t{re.escape(STACK_IP)}\t")
        self.capture.wait_for(rf"(?m)^0\t{re.escape(LINUX_IP)}\t")
        self.assertLess(request.start(), answer.start())
        self.assertLess(answer.start(), echo.start(), "the request leaves after Linux's answer")

    def test_malformed_arp_frames_get_no_answer(self):
        self.configure_inet(STACK_IP, "10.9.0.255")
        self.capture.wait_for(self.arp_line(1, STACK_MAC, STACK_IP, STACK_IP))
        bad = [
            arp_frame(self.linux_mac, LINUX_IP, STACK_IP, hardware=2),
            arp_frame(self.linux_mac, LINUX_IP, STACK_IP, lengths=(1, 1)),
            arp_frame(BROADCAST_MAC, LINUX_IP, STACK_IP, source_mac=self.linux_mac),
            arp_frame(STACK_MAC, LINUX_IP, STACK_IP, source_mac=self.linux_mac),
        ]
        marker = arp_frame(self.linux_mac, "10.9.0.77", STACK_IP)
        self.ns.send_frames("tap0", *bad, marker)
        self.capture.wait_for(self.arp_line(2, STACK_MAC, STACK_IP, "10.9.0.77"))
        time.sleep(0.5)
        replies = re.findall(rf"(?m)^\t\t2\t{re.escape(STACK_MAC)}\t", self.capture.output())
        self.assertEqual(len(replies), 1, "only the well-formed request is answered:\n" + self.capture.output())


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
