"""The BSD stack's interface, Ethernet layer and Ethernet glue against Linux:
hosted_netboot on tap0 in a network namespace, Linux at 10.9.0.1/24, tshark
on tap0. The stack has no IP layer here: the scenario builds the datagrams
itself, reads what reaches the stack's IP input queue from the program's
output, and a stand-in resolver answers for ARP."""

import os
import re
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.packets import checksum, mac_bytes  # noqa: E402
from harness.netns import skip_unless_possible  # noqa: E402
from harness.tap_stack import TapStack  # noqa: E402

PROGRAM = os.environ["HOSTED_NETBOOT"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
STACK_MAC = "02:00:00:00:09:02"
STACK_IP = "10.9.0.2"
LINUX_IP = "10.9.0.1"
PORT = 5555
GROUP = "239.1.2.3"
GROUP_MAC = "01:00:5e:01:02:03"
BROADCAST_MAC = "ff:ff:ff:ff:ff:ff"

# Prints each datagram's payload as hex, one line each.
RECEIVER = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", int(sys.argv[1])))
while True:
    data, _ = s.recvfrom(4096)
    print("got", data.hex(), flush=True)
"""

# Sends one datagram: destination, payload text; to a group through tap0's address.
SENDER = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(sys.argv[3]))
s.sendto(sys.argv[2].encode(), (sys.argv[1], int(sys.argv[4])))
"""


def udp_datagram(source, destination, payload, ident=1):
    """An IPv4 datagram with a UDP header and both checksums."""
    length = 8 + len(payload)
    pseudo = socket.inet_aton(source) + socket.inet_aton(destination) + struct.pack("!BBH", 0, 17, length)
    udp = struct.pack("!HHHH", PORT, PORT, length, 0) + payload
    udp = udp[:6] + struct.pack("!H", checksum(pseudo + udp) or 0xFFFF) + udp[8:]
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + length, ident, 0, 64, 17, 0, socket.inet_aton(source),
                         socket.inet_aton(destination))
    return header[:10] + struct.pack("!H", checksum(header)) + header[12:] + udp


def arp_request(sender_mac, sender_ip, target_ip):
    body = struct.pack("!HHBBH", 1, 0x0800, 6, 4, 1) + mac_bytes(sender_mac) + socket.inet_aton(sender_ip)
    body += bytes(6) + socket.inet_aton(target_ip)
    return mac_bytes(BROADCAST_MAC) + mac_bytes(sender_mac) + b"\x08\x06" + body


class HostedNetboot(TapStack, unittest.TestCase):
    def setUp(self):
        self.open_tap("hnetboot", LINUX_IP)
        self.start_stack(PROGRAM, STACK_MAC)

    def log(self, name):
        return os.path.join(LOGS, f"hosted-netboot-{self.id().split('.')[-1]}-{name}.log")

    def line(self, service, *args):
        """A service's single output line."""
        _, lines = self.stack.ok(service, *args)
        return lines[0]

    def wait_output(self, pattern, start=0):
        return self.stack.process.wait_for(pattern, start=start)

    def bring_up(self):
        self.stack.ok("ctl", "init")
        self.stack.ok("ctl", "address")

    def receiver(self):
        program = self.ns.start([sys.executable, "-c", RECEIVER, str(PORT)], self.log("receiver"))
        self.ns.wait_listening(PORT)
        return program

    def capture(self, fields):
        """tshark on tap0 for the scenario's port, once it sees a broadcast probe from Linux."""
        capture = self.ns.capture("tap0", f"udp port {PORT}", ["ip.src", *fields], self.log("tshark"))
        for _ in range(100):
            self.linux_sends("10.9.0.255", "probe")
            if re.search(rf"^{re.escape(LINUX_IP)}\t", capture.output(), re.M):
                return capture
            time.sleep(0.2)
        raise AssertionError(f"tshark saw no probe:\n{capture.output()}")

    def linux_sends(self, destination, text):
        self.ns.run([sys.executable, "-c", SENDER, destination, text, LINUX_IP, str(PORT)], check=True)

    def frame_to_linux(self, payload, ident=1):
        frame = mac_bytes(self.linux_mac) + mac_bytes(STACK_MAC) + b"\x08\x00"
        return frame + udp_datagram(STACK_IP, LINUX_IP, payload, ident)

    def test_flags_channels_and_mtu_as_clients_see_them(self):
        self.assertEqual(self.line("channels"), "ip 0 arp 0")
        self.assertEqual(self.line("flags", "lo"), "0x1008")
        self.assertEqual(self.line("flags", "eth0"), "0x1002")
        self.assertEqual(self.line("mtu", "eth0"), "1500")
        self.assertEqual(self.stack.run("mtu", "eth9")[0], -4)
        self.ns.send_frames("tap0", arp_request(self.linux_mac, LINUX_IP, STACK_IP))
        self.assertEqual(self.stack.counters()["ibytes"], 0, "no channel: the glue hears nothing")
        self.stack.ok("ctl", "init")
        self.assertEqual(self.line("channels"), "ip 1 arp 1")
        self.assertEqual(self.line("flags", "eth0"), "0x1042")
        self.stack.ok("ctl", "address")
        self.assertEqual(self.line("flags", "eth0"), "0x1043")
        self.assertEqual(self.stack.run("setmtu", "eth0", 1501)[0], -14)

    def test_a_datagram_in_mbufs_reaches_a_linux_socket_intact(self):
        self.bring_up()
        receiver = self.receiver()
        capture = self.capture(["udp.length", "_ws.malformed"])
        payload = bytes(range(256)) * 4
        self.assertEqual(self.stack.run("ctl", "send", self.frame_to_linux(payload).hex())[0], 0)
        receiver.wait_for(rf"got {payload.hex()}\n")
        capture.wait_for(rf"(?m)^{re.escape(STACK_IP)}\t{8 + len(payload)}\t*$")
        self.assertNotIn("alformed", capture.output())

    def test_linux_unicast_broadcast_and_joined_groups_reach_the_input_queue(self):
        self.bring_up()
        self.ns.ip("neigh", "add", STACK_IP, "lladdr", STACK_MAC, "dev", "tap0", "nud", "permanent")

        def arrives(destination, text):
            """The flags of the stack's arrival line for `text` sent to `destination`, or None."""
            mark = len(self.stack.output())
            self.linux_sends(destination, text)
            self.linux_sends(STACK_IP, f"{text} passed")  # unicast always arrives: it ends the wait
            self.wait_output(f"{text} passed".encode().hex(), start=mark)
            # The frame's padding stays: no IP layer trims it here.
            match = re.search(rf"ip in: eth0( \w+)? len \d+ [0-9a-f]*{text.encode().hex()}(?:00)*\n",
                              self.stack.output()[mark:])
            return match and (match.group(1) or "").strip()

        self.assertEqual(arrives(STACK_IP, "unicast"), "")
        self.assertEqual(arrives("10.9.0.255", "broadcast"), "bcast")
        self.assertIsNone(arrives(GROUP, "group before"), "the port filters groups not joined")
        self.assertEqual(self.stack.run("join", GROUP_MAC)[0], 0)
        self.assertEqual(arrives(GROUP, "group joined"), "mcast")
        self.assertEqual(self.stack.run("leave", GROUP_MAC)[0], 0)
        self.assertIsNone(arrives(GROUP, "group left"))
        before = self.stack.counters()
        self.assertEqual(before["imcasts"], 2)
        arping = self.ns.run(["arping", "-c", "2", "-I", "tap0", STACK_IP], timeout=30)
        self.assertIn("Sent 2 probes", arping.stdout + arping.stderr)
        self.linux_sends(STACK_IP, "arp passed")
        self.wait_output("arp passed".encode().hex())
        after = self.stack.counters()
        self.assertEqual(after["noproto"], before["noproto"] + 2, "ARP requests counted, no ARP yet")
        self.assertEqual(after["arrived"], before["arrived"] + 1, "and nothing else arrived")
        self.assertEqual(after["obytes"], before["obytes"], "nor answered")

    def test_broadcast_goes_out_and_loops_own_address_only_loops(self):
        self.bring_up()
        capture = self.capture(["ip.dst", "udp.length"])
        sent_broadcast = r"10\.9\.0\.2\t10\.9\.0\.255\t16\n"
        self.stack.ok("ctl", "arp", BROADCAST_MAC)
        datagram = udp_datagram(STACK_IP, "10.9.0.255", b"everyone")
        self.assertEqual(self.stack.run("ctl", "sendip", datagram.hex())[0], 0)
        self.wait_output(rf"ip in: eth0 len {len(datagram)} {datagram.hex()}\n")
        capture.wait_for(sent_broadcast)
        self.stack.ok("ctl", "arp", STACK_MAC)
        own = udp_datagram(STACK_IP, STACK_IP, b"myself!!")
        self.assertEqual(self.stack.run("ctl", "sendip", own.hex())[0], 0)
        self.wait_output(rf"ip in: eth0 len {len(own)} {own.hex()}\n")
        self.stack.ok("ctl", "arp", BROADCAST_MAC)
        self.stack.ok("ctl", "sendip", datagram.hex())  # sent after the own one: ends the wait
        capture.wait_for(rf"(?s){sent_broadcast}.*{sent_broadcast}")
        self.assertNotIn(f"{STACK_IP}\t{STACK_IP}\t", capture.output(), "the datagram to itself never reached tap0")

    def test_refused_frames_wait_for_the_wake_up_and_all_arrive_in_order(self):
        self.bring_up()
        receiver = self.receiver()
        self.stack.ok("delay", 2000)
        for i in range(12):
            frame = self.frame_to_linux(f"frame {i}".encode(), ident=i + 1)
            self.assertEqual(self.stack.run("ctl", "send", frame.hex())[0], 0, f"frame {i} queued")
        self.assertEqual(self.stack.counters()["snd"], 4,
                         "eight held in the port's ring, the ninth refused, three behind it")
        receiver.wait_for(r"(?:got [0-9a-f]+\n){12}")
        got = [bytes.fromhex(h).decode() for h in re.findall(r"got ([0-9a-f]+)\n", receiver.output())]
        self.assertEqual(got, [f"frame {i}" for i in range(12)])
        self.assertEqual(self.stack.counters()["snd"], 0)


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
