"""minboot's UDP, its commands and its BOOTP configuration (hosted_minboot)
against Linux in a network namespace: datagrams both ways with checksums
tshark accepts, the input checks on crafted frames, port unreachable both
ways, broadcasts to several sockets, short reads, group members; and BOOTP
from dnsmasq configuring eth0 and lo through ifconfig and route."""

import os
import re
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.hosted_prom import HostedProm  # noqa: E402
from harness.netns import READY_TIMEOUT, Namespace, skip_unless_possible, unique_name  # noqa: E402
from harness.packets import checksum, mac_bytes as mac  # noqa: E402

HOSTED_MINBOOT = os.environ["HOSTED_MINBOOT"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
PEER = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness", "udp_peer.py")]
BOARD_MAC = "02:00:00:00:00:01"
BOARD = "10.9.0.2"
LINUX = "10.9.0.1"
MASK = "255.255.255.0"
WOULD_BLOCK = -6


def log(name):
    return os.path.join(LOGS, f"minboot-udp-{name}.log")


def addr(text):
    return bytes(int(part) for part in text.split("."))


def udp_frame(dst_mac, src_mac, src, dst, sport, dport, payload, check="good", ulen=None):
    """An Ethernet frame with a UDP datagram; `check` good, zero or bad."""
    length = 8 + len(payload) if ulen is None else ulen
    udp = struct.pack("!HHHH", sport, dport, length, 0) + payload
    if check != "zero":
        pseudo = addr(src) + addr(dst) + struct.pack("!BBH", 0, 17, len(udp))
        value = checksum(pseudo + udp) or 0xFFFF
        if check == "bad":
            value ^= 0x0101
        udp = udp[:6] + struct.pack("!H", value) + udp[8:]
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0, addr(src), addr(dst))
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return mac(dst_mac) + mac(src_mac) + b"\x08\x00" + header + udp


class Board:
    """Polling helpers over the board's test services."""

    def __init__(self, prom):
        self.prom = prom

    def socket(self):
        s, _ = self.prom.ok("socket", 2, 0)
        return s

    def bound(self, port, *options, address="0.0.0.0"):
        s = self.socket()
        self.prom.ok("udpbind", s, address, port, *options)
        return s

    def until(self, service, *args):
        """Repeats a service while it answers "would block"; its last answer."""
        deadline = time.monotonic() + READY_TIMEOUT
        while True:
            result, lines = self.prom.run(service, *args)
            if result != WOULD_BLOCK or time.monotonic() > deadline:
                return result, lines
            time.sleep(0.05)

    def udpstat(self):
        _, lines = self.prom.call("run udpstat")
        return {name: int(value) for name, value in (line.split() for line in lines)}


class OnTap(unittest.TestCase):
    """The board's eth0 on tap0 (set up by ioctls), Linux at 10.9.0.1/24 on the tap."""

    def setUp(self):
        self.ns = Namespace(unique_name("mbudp"))
        self.addCleanup(self.ns.remove)
        self.ns.add_tap("tap0", address=f"{LINUX}/24")
        self.linux_mac = self.ns.run(["cat", "/sys/class/net/tap0/address"], check=True).stdout.strip()

    def boot(self, name):
        prom = HostedProm(self.ns, HOSTED_MINBOOT,
                          ["--tap", f"tap0,{BOARD_MAC}", "--promdb", "bp_interfaces="], log(name))
        prom.ok("ifup", "eth0", BOARD, MASK)
        return Board(prom)

    def peer(self, name, *args):
        return self.ns.start([*PEER, *map(str, args)], log(f"peer-{name}"))

    def test_echo_both_ways_with_checksums_tshark_accepts(self):
        capture = self.ns.start(["tshark", "-i", "tap0", "-l", "-n", "-o", "udp.check_checksum:TRUE", "-f", "udp",
                                 "-T", "fields", "-e", "ip.src", "-e", "udp.length", "-e", "udp.checksum.status"],
                                log("tshark-echo"))
        capture.wait_for(r"Capturing on")
        board = self.boot("echo")
        s = board.bound(7000)
        peer = self.peer("echo", "echo", 5000, BOARD, 7000, 41)
        result, lines = board.until("udpecho", s)
        self.assertEqual(result, 41)
        self.assertEqual(lines, [f"from {LINUX}:5000 len 41"])
        peer.wait_for(r"reply 41 same")

        receiver = self.peer("recv", "recv", 6000)
        receiver.wait_for("ready")
        self.assertEqual(board.prom.ok("udpsend", s, LINUX, 6000, 1473)[0], 1473)  # two fragments
        receiver.wait_for(rf"got 1473 same from {BOARD}:7000")
        board_lines = capture.wait_for(rf"(?m)^{re.escape(BOARD)}\t1481\t\d+$")
        self.assertEqual(board_lines.group(0).split("\t")[2], "1", "tshark: checksum good")
        echoed = re.search(rf"(?m)^{re.escape(BOARD)}\t49\t(\d+)$", capture.output())
        self.assertIsNotNone(echoed, capture.output())
        self.assertEqual(echoed.group(1), "1")
        self.assertEqual(board.udpstat()["UdpOutDatagrams"], 2)

    def test_input_checks_on_crafted_datagrams(self):
        board = self.boot("checks")
        s = board.bound(7000)
        frame = lambda **kw: udp_frame(BOARD_MAC, self.linux_mac, LINUX, BOARD, 5000, 7000, bytes(20), **kw)
        self.ns.send_frames("tap0", frame(check="zero"))
        self.assertEqual(board.until("udprecv", s, 100)[0], 20, "a zero checksum is accepted")
        self.ns.send_frames("tap0", frame(check="bad"), frame(check="zero", ulen=7))
        board.prom.process.wait_for(r"UDP: short packet: 7/28\n")
        self.assertIn("UDP: bad checksum. From 0A090001:5000 to 0A090002:7000 ulen 28\n", board.prom.console())
        self.assertEqual(board.prom.run("udprecv", s, 100)[0], WOULD_BLOCK)
        stats = board.udpstat()
        self.assertEqual((stats["UdpInErrors"], stats["UdpInDatagrams"]), (2, 1))

    def test_port_unreachable_both_ways(self):
        board = self.boot("unreachable")
        peer = self.peer("refused", "refused", BOARD, 4444)
        peer.wait_for(r"refused|answered|timeout")
        self.assertIn("refused", peer.output())
        self.assertEqual(board.udpstat()["UdpNoPorts"], 1)

        s = board.bound(7002)
        board.prom.ok("udpconnect", s, LINUX, 4445)
        self.assertEqual(board.prom.ok("udpsend", s, "-", 0, 10)[0], 10)
        deadline = time.monotonic() + READY_TIMEOUT
        result = 10
        while result == 10 and time.monotonic() < deadline:
            time.sleep(0.1)
            result, _ = board.prom.run("udpsend", s, "-", 0, 10)
        self.assertEqual(result, -61, "Linux's port unreachable reaches the connected socket")

    def test_broadcast_short_read_and_group_members(self):
        board = self.boot("fanout")
        sockets = [board.bound(7001, "reuse") for _ in range(3)]
        self.peer("broadcast", "send", "10.9.0.255", 7001, 30, "broadcast").wait_for("sent")
        for s in sockets:
            self.assertEqual(board.until("udprecv", s, 100)[0], 30)

        single = board.bound(7006)
        self.peer("long", "send", BOARD, 7006, 300).wait_for("sent")
        result, lines = board.until("udprecv", single, 100)
        self.assertEqual(result, 300, "a 100-byte read answers the datagram's length")

        group = "224.1.2.3"
        self.ns.ip("route", "add", "224.0.0.0/4", "dev", "tap0")
        members = [board.bound(7003, "reuse", address=group) for _ in range(3)]
        for s in members:
            board.prom.ok("join", s, group, BOARD)
        self.peer("group", "send", group, 7003, 8000).wait_for("sent")
        for s in members:
            result, lines = board.until("udprecv", s, 9000)
            self.assertEqual(result, 8000, "six fragments reassembled")
            self.assertTrue(lines[0].startswith(f"from {LINUX}:"), lines)

        receiver = self.peer("big", "recv", 6001)
        receiver.wait_for("ready")
        board.prom.ok("udpsend", members[0], LINUX, 6001, 8000)
        receiver.wait_for(r"got 8000 same")

    def sunk(self, board, s, count):
        """The datagrams the board's sink took once `count` arrived or arrivals stopped for 5 s."""
        taken, last, changed = 0, -1, time.monotonic()
        while taken < count and time.monotonic() - changed < 5:
            taken, _ = board.prom.run("udpsink", s)
            if taken != last:
                last, changed = taken, time.monotonic()
            time.sleep(0.1)
        return taken

    def test_paced_datagrams_all_arrive_and_a_burst_leaks_nothing(self):
        board = self.boot("paced")
        _, rest = board.prom.call("run pools")
        s = board.bound(7004)
        board.prom.ok("udpsink", s)
        self.peer("paced", "burst", BOARD, 7004, 8000, 200, 20).wait_for(r"sent 200", timeout=120)
        self.assertEqual(self.sunk(board, s, 200), 200, "every paced datagram arrived")

        # Nobody reads while the burst arrives: the pools and the socket's
        # budget run out.
        t = board.bound(7005)
        self.peer("burst", "burst", BOARD, 7005, 8000, 200, 0).wait_for(r"sent 200", timeout=120)
        time.sleep(1)
        board.prom.ok("udpsink", t)
        taken = self.sunk(board, t, 200)
        self.assertLess(taken, 200, "a burst beyond the pools loses datagrams")
        self.assertGreater(taken, 0)
        # Unfinished reassemblies time out after 30 s of board time.
        board.prom.call("hold")
        board.prom.call("step 31000")
        board.prom.call("release")
        _, now = board.prom.call("run pools")
        self.assertEqual(now, rest, "every buffer came back")


    def test_rarp_answers_known_hardware_addresses(self):
        capture = self.ns.start(["tshark", "-i", "tap0", "-l", "-n", "-f", "rarp", "-T", "fields",
                                 "-e", "arp.opcode", "-e", "arp.dst.hw_mac", "-e", "arp.dst.proto_ipv4"],
                                log("tshark-rarp"))
        capture.wait_for(r"Capturing on")
        board = self.boot("rarp")
        client, stranger = "02:cc:00:00:00:42", "02:dd:00:00:00:01"
        board.prom.ok("rarpset", "10.9.0.77", client)

        def request(asker):
            """A booting client's reverse request for its own hardware address."""
            body = struct.pack("!HHBBH", 1, 0x0800, 6, 4, 3) + mac(asker) + bytes(4) + mac(asker) + bytes(4)
            return b"\xff" * 6 + mac(asker) + b"\x80\x35" + body

        self.ns.send_frames("tap0", request(stranger), request(client))
        answer = capture.wait_for(r"(?m)^4\t(\S+)\t(\S+)$")
        self.assertEqual(answer.groups(), (client, "10.9.0.77"))
        time.sleep(1)
        self.assertEqual(len(re.findall(r"(?m)^4\t", capture.output())), 1, "nothing for the stranger")


class Bootp(unittest.TestCase):
    """Real BOOTP on the board's eth0 against dnsmasq; then Linux pings it."""

    def configure(self, name, router):
        ns = Namespace(unique_name("mbbtp"))
        self.addCleanup(ns.remove)
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        ns.add_bridge("br0")
        ns.add_tap("tap0", bridge="br0")
        ns.add_veth("srvbr0", "srv0", bridge="br0", address=f"{LINUX}/24")
        options = [f"--dhcp-option-force=3,{LINUX}"] if router else ["--dhcp-option=3"]
        ns.start(["dnsmasq", "--no-daemon", "--log-dhcp", "--port=0", "--interface=srv0", "--bind-interfaces",
                  f"--dhcp-leasefile={os.path.join(tmp.name, 'leases')}", "--dhcp-range=10.9.0.0,static,255.255.255.0",
                  f"--dhcp-host={BOARD_MAC},{BOARD}", "--dhcp-option-force=28,10.9.0.255", *options],
                 log(f"dnsmasq-{name}"))
        ns.wait_listening(67)
        prom = HostedProm(ns, HOSTED_MINBOOT, ["--tap", f"tap0,{BOARD_MAC}"], log(f"bootp-{name}"))
        return ns, prom

    def routes(self, prom):
        deadline = time.monotonic() + READY_TIMEOUT
        while True:
            _, lines = prom.call("run routes")
            if any(line.startswith("10.9.0.0 ") for line in lines) or time.monotonic() > deadline:
                return lines
            time.sleep(0.1)

    def test_bootp_configures_eth0_and_lo(self):
        ns, prom = self.configure("router", router=True)
        deadline = time.monotonic() + READY_TIMEOUT
        while not any(line.startswith("0.0.0.0 ") for line in self.routes(prom)) and time.monotonic() < deadline:
            time.sleep(0.1)
        lines = self.routes(prom)
        self.assertIn("10.9.0.0 255.255.255.0 0.0.0.0 0x1 eth0", lines)
        self.assertIn("127.0.0.0 255.0.0.0 0.0.0.0 0x1 lo", lines)
        self.assertIn("224.0.0.0 240.0.0.0 0.0.0.0 0x1 eth0", lines)
        self.assertIn(f"0.0.0.0 0.0.0.0 {LINUX} 0x3 eth0", lines)
        self.assertNotIn("No IP Gateway address found!!", prom.console())

        start = len(prom.output())
        prom.ok("ifconfig")
        listing = re.sub(r"\n+", "\n", prom.output()[start:])  # the console's line ends doubled in the log
        self.assertIn(f"eth0  Link encap:ETHTITLE  HWaddr 2:0:0:0:0:1:\n"
                      f"          inet addr:{BOARD}  Bcast:10.9.0.255  Mask:255.255.255.0\n", listing)
        self.assertIn("lo  Link encap:ETHTITLE", listing)
        self.assertIn("          inet addr:127.0.0.1  Bcast:127.255.255.255  Mask:255.0.0.0\n", listing)
        self.assertEqual(prom.ok("hostserver", "127.0.0.1")[1], ["local 1"])
        self.assertEqual(prom.ok("hostserver", "10.9.9.9")[1], ["local 0"])

        ping = ns.run(["ping", "-c", "2", "-W", "10", BOARD])
        self.assertEqual(ping.returncode, 0, ping.stdout)

    def test_without_a_router_there_is_no_default_route(self):
        ns, prom = self.configure("norouter", router=False)
        prom.process.wait_for(r"No IP Gateway address found!!\n", timeout=READY_TIMEOUT)
        lines = self.routes(prom)
        self.assertIn("10.9.0.0 255.255.255.0 0.0.0.0 0x1 eth0", lines)
        self.assertFalse(any(line.startswith("0.0.0.0 ") for line in lines), lines)
        ping = ns.run(["ping", "-c", "1", "-W", "10", BOARD])
        self.assertEqual(ping.returncode, 0, ping.stdout)


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
