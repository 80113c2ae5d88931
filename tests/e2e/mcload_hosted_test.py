"""Multicast loading by raw Ethernet and by UDP: three hosted_minboot boards, each
running the multicast test client as its loaded system, on taps of one
bridge in a network namespace; the test load server behind a veth on that
bridge. The server sends its manifest and modules of 64 bytes, 1 MB and 4 MB
(the 1 MB one only to boards 1 and 3), every board checks the digests of its
modules, reports back and prints PASS. A second run loses frames on ingress
(nftables, both directions), a third duplicates and reorders frames (the
tap knob), and both still give whole modules. By UDP the boards take their
addresses by BOOTP from dnsmasq, and tshark sees their 64-byte Establish and
the server's 8000-byte datagrams in six fragments."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.netns import READY_TIMEOUT, Namespace, skip_unless_possible, unique_name  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers", "mcload"))
import codec  # noqa: E402

SERVER = os.path.join(HERE, "..", "peers", "mcload", "server.py")
HOSTED_MINBOOT = os.environ["HOSTED_MINBOOT"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
MACS = ["02:00:00:00:4d:01", "02:00:00:00:4d:02", "02:00:00:00:4d:03"]
SERVER_ADDRESS = "10.9.0.1"
BOARD_ADDRESSES = ["10.9.0.11", "10.9.0.12", "10.9.0.13"]


def log(name):
    return os.path.join(LOGS, f"mcload-hosted-{name}.log")


def module(size, seed):
    return bytes((i * 7 + seed * 13 + (i >> 8)) & 0xFF for i in range(size))


class ThreeBoards:
    """The bridge, the boards' taps, the server's veth and the modules;
    `transport_args` and `board_promdb` tell the transports apart."""

    def setUp(self):
        self.ns = Namespace(unique_name("mcl"))
        self.addCleanup(self.ns.remove)
        self.ns.add_bridge("br0")
        for n in range(3):
            self.ns.add_tap(f"t{n}", bridge="br0")
        self.ns.add_veth("srvb", "srv", bridge="br0")
        self.files = []
        for name, size, seed in (("m64", 64, 1), ("m1m", 1 << 20, 2), ("m4m", 4 << 20, 3)):
            path = os.path.join(LOGS, f"mcload-{name}.bin")
            with open(path, "wb") as f:
                f.write(module(size, seed))
            self.files.append(path)

    def load(self, name, extra=(), board_args=()):
        boards = [self.ns.start([HOSTED_MINBOOT, "--tap", f"t{n},{MACS[n]}", *self.board_promdb, "--mcclient",
                                 *board_args], log(f"{name}-board{n + 1}")) for n in range(3)]
        server = self.ns.start(
            [sys.executable, SERVER, *self.transport_args, "--client", "--reports", "3", "--bound", "600",
             *[a for n in range(3) for a in ("--board", f"{self.board_names[n]}={n + 1}")],
             "--module", self.files[0], "--module", self.files[1] + "@include:1,3", "--module", self.files[2],
             *extra], log(f"{name}-server"))
        self.assertEqual(server.wait_exit(timeout=600), 0, server.output()[-3000:])
        for n, board in enumerate(boards):
            self.assertEqual(board.wait_exit(timeout=READY_TIMEOUT), 0, board.output()[-3000:])
            out = board.output()
            self.assertIn(f"MCCLIENT: connected as processor {n + 1}", out)
            self.assertIn("MCCLIENT: module mcload-m4m.bin 4194304 bytes digest ok", out)
            self.assertEqual("MCCLIENT: module mcload-m1m.bin 1048576 bytes digest ok" in out, n != 1)
            self.assertIn("MCCLIENT: PASS", out)
        reports = [line for line in server.output().splitlines() if line.startswith("report ")]
        self.assertEqual(sorted(reports), [f"report {n} report processor {n} modules {2 + (n != 2)} of "
                                           f"{2 + (n != 2)} PASS" for n in (1, 2, 3)])
        return server


class EtherThreeBoards(ThreeBoards, unittest.TestCase):
    transport_args = ("--transport", "ether", "--interface", "srv")
    board_promdb = ("--promdb", "bp_interfaces=")
    board_names = MACS

    def test_three_boards_load_by_raw_ethernet(self):
        self.load("plain")

    def test_losses_on_ingress_are_repaired(self):
        to_boards = self.ns.drop_ingress("srvb", 0.02)
        from_boards = [self.ns.drop_ingress(f"t{n}", 0.1) for n in range(3)]
        server = self.load("loss")
        summary = [line for line in server.output().splitlines() if line.startswith("summary ")][-1]
        self.assertGreater(to_boards.dropped(), 0)
        self.assertGreater(sum(d.dropped() for d in from_boards), 0)
        self.assertNotIn('"repair_frames": 0,', summary)

    def test_duplicated_and_reordered_frames_still_give_whole_modules(self):
        # The tap knob duplicates 5 % and holds back 5 % of the frames, both directions.
        self.load("knob", board_args=("--impair", "5,5,7"))


class UdpThreeBoards(ThreeBoards, unittest.TestCase):
    transport_args = ("--transport", "udp", "--interface", SERVER_ADDRESS)
    board_promdb = ()
    board_names = BOARD_ADDRESSES

    def setUp(self):
        super().setUp()
        self.ns.ip("addr", "add", f"{SERVER_ADDRESS}/24", "dev", "srv")
        self.ns.ip("route", "add", "224.0.0.0/4", "dev", "srv")
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.ns.start(["dnsmasq", "--no-daemon", "--log-dhcp", "--port=0", "--interface=srv", "--bind-interfaces",
                       f"--dhcp-leasefile={os.path.join(tmp.name, 'leases')}",
                       "--dhcp-range=10.9.0.0,static,255.255.255.0", "--dhcp-option=3",
                       *[f"--dhcp-host={mac},{address}" for mac, address in zip(MACS, BOARD_ADDRESSES)]],
                      log("dnsmasq"))
        self.ns.wait_listening(67)

    def fields(self, capture, display_filter, *names):
        """The capture's packets matching `display_filter`, as tuples of `names`."""
        out = subprocess.run(["tshark", "-r", capture, "-n", "-Y", display_filter, "-T", "fields",
                              *[a for n in names for a in ("-e", n)]], capture_output=True, text=True, timeout=300)
        return [tuple(line.split("\t")) for line in out.stdout.splitlines() if line]

    def test_three_boards_load_by_udp(self):
        capture = log("udp-srv").replace(".log", ".pcap")
        dumpcap = self.ns.start(["dumpcap", "-i", "srv", "-w", capture, "-f", "udp or (ip[6:2] & 0x1fff != 0)"],
                                log("udp-dumpcap"))
        dumpcap.wait_for(r"Capturing on")
        self.load("udp")
        dumpcap.stop()

        establishes = self.fields(capture, "udp.dstport == 5011 && ip.dst == 225.0.0.2", "ip.src", "udp.length",
                                  "udp.payload")
        for address in BOARD_ADDRESSES:
            mine = [e for e in establishes if e[0] == address]
            self.assertGreaterEqual(len(mine), 1, establishes)
            self.assertEqual(mine[0][1], str(8 + codec.CONNECT_SIZE))
            message = codec.ConnectMessage.decode(bytes.fromhex(mine[0][2].replace(":", "")))
            self.assertEqual(message.opcode, codec.ESTABLISH)
            self.assertEqual(message.string_id.rstrip(b"\0").decode(), address)
        data = self.fields(capture, f"ip.src == {SERVER_ADDRESS} && udp.length == 8008", "ip.fragment.count")
        self.assertGreater(len(data), 0)
        self.assertEqual({d[0] for d in data}, {"6"})


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
