"""netboot loads its loadable PROM by TFTP on QEMU, in real time: a tulip on
a tap bridged in a network namespace with Linux behind a veth, where dnsmasq
answers BOOTP (file name and server) and tftpd-hpa or the TFTP test peer
(tests/peers) serves the loadable-PROM stand-in (platform/koral/payload),
which checks its digest and ends the run through isa-debug-exit. QEMU's
filter-dump records the board's side of the transfer."""

import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import payload  # noqa: E402
from harness.netboot_lan import NetbootLan, udp_datagrams  # noqa: E402
from harness.netns import Namespace, skip_unless_possible, unique_name  # noqa: E402

NETBOOT = os.path.join(os.environ["PROM_IMAGE_DIR"], "netboot")
PAYLOAD_HEAD = os.environ["PAYLOAD_HEAD"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
LINUX, BOARD = "10.7.0.1", "10.7.0.2"
MAC = "52:54:00:28:00:02"
FILE = "load.bin"
RRQ, DATA, ACK, ERROR = 1, 3, 4, 5
# The loader's own port, and the datagrams of the transfer (BOOTP's and the request excluded).
CLIENT_PORT = 68
FROM_BOARD = "udp sport 68 udp dport != { 67, 69 }"
TO_BOARD = "udp dport 68 udp sport != 67"


class NetbootTftpLoad(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.root = os.path.join(tmp.name, "tftp")
        os.mkdir(self.root)
        self.ns = Namespace(unique_name("nbtftp"))
        self.addCleanup(self.ns.remove)
        self.lan = NetbootLan(self.ns, tmp.name, "10.7.0", MAC, FILE, self.log("dnsmasq"))
        self.runs = 0

    def log(self, name):
        return os.path.join(LOGS, f"netboot-tftp-{self.id().split('.')[-1]}-{name}.log")

    def serve(self, size, name=FILE):
        with open(os.path.join(self.root, name), "wb") as f:
            f.write(payload.build(PAYLOAD_HEAD, size))

    def tftpd(self):
        # A short first retransmission (microseconds): each drop then costs little.
        server = self.ns.start(["in.tftpd", "--foreground", "--listen", "--address", f"{LINUX}:69", "--user", "root",
                                 "--retransmit", "200000", "--secure", self.root], self.log("tftpd"))
        self.ns.wait_listening(69)
        return server

    def peer(self, *knobs):
        return self.lan.peer(self.root, self.log("peer"), retransmit=0.2, knobs=knobs)

    def load(self):
        """Boots netboot until its run ends; (outcome, console, the transfer's datagrams)."""
        self.runs += 1
        pcap = self.log(f"run{self.runs}.pcap")
        board = self.lan.qemu(NETBOOT, self.log(f"console{self.runs}"), pcap)
        with board:
            board.wait_for(r"Loading loadable PROM \.+\n")
            outcome = board.wait_exit()
            console = board.text()
        return outcome, console, udp_datagrams(pcap, BOARD)

    def assertWhole(self, outcome, console):
        self.assertEqual((outcome.kind, outcome.value), ("debug-exit", payload.WHOLE), console[-2000:])
        self.assertIn("PAYLOAD: whole", console)

    def assertLockstep(self, datagrams, size, block_size=512):
        """Every block came, was acknowledged in order from port 68 to the server's port, the last short."""
        data = [d for d in datagrams if not d.from_board and d.opcode == DATA]
        acks = [d for d in datagrams if d.from_board and d.opcode == ACK]
        blocks = size // block_size + 1
        self.assertEqual(sorted({d.block for d in data}), list(range(1, blocks + 1)))
        acked = [d.block for d in acks]
        self.assertEqual(acked, sorted(acked))
        self.assertEqual(sorted(set(acked)), list(range(1, blocks + 1)))
        self.assertEqual({len(d.payload) - 4 for d in data if d.block == blocks}, {size % block_size})
        server_port = data[0].sport
        self.assertEqual({(d.sport, d.dport) for d in acks}, {(CLIENT_PORT, server_port)})
        return data, acks

    def test_a_1024_byte_file_starts_after_block_3s_ack(self):
        self.serve(1024)
        self.tftpd()
        outcome, console, datagrams = self.load()
        self.assertWhole(outcome, console)
        request = datagrams[0]
        self.assertEqual((request.from_board, request.sport, request.dport), (True, CLIENT_PORT, 69))
        self.assertEqual(request.payload, struct.pack("!H", RRQ) + FILE.encode() + b"\0octet\0")
        data, acks = self.assertLockstep(datagrams, 1024)
        self.assertEqual([len(d.payload) - 4 for d in data], [512, 512, 0])
        # tftpd-hpa answers from a port of its own: block 1 fixed it, and every ACK went there.
        self.assertNotEqual(data[0].sport, 69)
        # The image ran only once block 3 was acknowledged: that ACK is the board's last datagram.
        self.assertEqual([(d.opcode, d.block) for d in datagrams if d.from_board][-1], (ACK, 3))
        self.assertEqual([d.block for d in acks], [1, 2, 3])

    def test_the_whole_load_area_loads_and_one_byte_more_resets(self):
        self.tftpd()
        self.serve(0x80000)
        outcome, console, datagrams = self.load()
        self.assertWhole(outcome, console)
        data, _ = self.assertLockstep(datagrams, 0x80000)
        self.assertEqual(data[-1].block, 1025)
        self.serve(0x80001)
        outcome, console, datagrams = self.load()
        self.assertEqual(outcome.kind, "reset", console[-2000:])
        self.assertIn("Loadable PROM larger than the load area (524288 bytes)\n", console)
        self.assertNotIn("PAYLOAD", console)
        acked = [d.block for d in datagrams if d.from_board and d.opcode == ACK]
        self.assertEqual(max(acked), 1024)

    def test_datagrams_from_another_port_are_dropped(self):
        self.serve(8192)
        self.peer("wrong_port on")
        outcome, console, datagrams = self.load()
        self.assertWhole(outcome, console)
        data = [d for d in datagrams if not d.from_board and d.opcode == DATA]
        server_port = data[0].sport
        strays = {d.sport for d in data if d.sport != server_port}
        self.assertTrue(strays, "the peer sent no datagram from another port")
        self.assertFalse([d for d in datagrams if d.from_board and d.dport in strays])
        self.assertLockstep([d for d in datagrams if d.from_board or d.sport == server_port], 8192)

    def test_the_image_arrives_whole_under_duplicates_and_fixed_drops(self):
        # Each 7th datagram of the transfer is lost in each direction; the servers' retransmissions recover.
        size = 0x10000
        self.serve(size)
        tftpd = None
        for server in ("tftpd-hpa", "peer with duplicates"):
            with self.subTest(server=server):
                if server == "tftpd-hpa":
                    tftpd = self.tftpd()
                else:
                    tftpd.stop()
                    self.peer("duplicate on")
                from_board = self.lan.drop_stack_frames(every=7, match=FROM_BOARD)
                to_board = self.lan.drop_linux_frames(every=7, match=TO_BOARD)
                try:
                    outcome, console, datagrams = self.load()
                    self.assertWhole(outcome, console)
                    self.assertGreater(from_board.dropped(), 0)
                    self.assertGreater(to_board.dropped(), 0)
                    data = [d.block for d in datagrams if not d.from_board and d.opcode == DATA]
                    self.assertGreater(len(data), len(set(data)), "no block came twice")
                    self.assertLockstep(datagrams, size)
                finally:
                    from_board.remove()
                    to_board.remove()


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
