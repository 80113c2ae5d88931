"""The TFTP test peer: octet mode against tftp-hpa's client, turboOctet mode
and the fault knobs against a small client written here from RFC 1350."""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tftp_peer import TftpPeer  # noqa: E402

TFTP_CLIENT = shutil.which("tftp")


def read_file(port, name, mode="turboOctet", timeout=5.0):
    """Reads a file: (data, [(block, length, server port)...]). Duplicates are
    acknowledged, not stored; the first block fixes the server's port, and
    datagrams from other ports are listed with length None and dropped."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        s.sendto(struct.pack(">H", 1) + name.encode() + b"\0" + mode.encode() + b"\0", ("127.0.0.1", port))
        size = 1456 if mode == "turboOctet" else 512
        data, seen, expected, server = b"", [], 1, None
        while True:
            packet, sender = s.recvfrom(2048)
            opcode, number = struct.unpack_from(">HH", packet)
            if server and sender != server:
                seen.append((number, None, sender[1]))
                continue
            server = sender
            if opcode == 5:
                return None, [("error", number, packet[4:-1].decode())]
            seen.append((number, len(packet) - 4, sender[1]))
            s.sendto(struct.pack(">HH", 4, number), sender)
            if number == expected:
                data += packet[4:]
                expected += 1
                if len(packet) - 4 < size:
                    return data, seen


class TftpPeerTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        self.files = {}
        for name, size in (("two-blocks", 2912), ("small", 1029), ("octet-even", 1024)):
            self.files[name] = os.urandom(size)
            with open(os.path.join(self.root, name), "wb") as f:
                f.write(self.files[name])
        self.peer = TftpPeer(self.root, octet_port=0, turbo_port=0, retransmit=0.3).start()
        self.addCleanup(self.peer.stop)

    def test_octet_mode_serves_tftp_hpa(self):
        if not TFTP_CLIENT:
            self.skipTest("tftp-hpa's client is not installed")
        for name in ("small", "octet-even"):
            out = os.path.join(self.root, "got-" + name)
            subprocess.run([TFTP_CLIENT, "-m", "binary", "127.0.0.1", str(self.peer.octet_port), "-c", "get", name, out],
                           check=True, timeout=30, capture_output=True)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), self.files[name], name)

    def test_turbo_mode_blocks_and_a_new_port_per_transfer(self):
        data, seen = read_file(self.peer.turbo_port, "two-blocks")
        self.assertEqual(data, self.files["two-blocks"])
        self.assertEqual([(b, n) for b, n, _ in seen], [(1, 1456), (2, 1456), (3, 0)])
        _, again = read_file(self.peer.turbo_port, "two-blocks")
        ports = {seen[0][2], again[0][2]}
        self.assertEqual(len(ports), 2)
        self.assertNotIn(self.peer.turbo_port, ports)

    def test_knobs(self):
        peer = self.peer
        peer.loss = 2
        data, seen = read_file(peer.turbo_port, "two-blocks")
        self.assertEqual(data, self.files["two-blocks"])
        self.assertIn(("data", 2, 1456, 1), peer.log)  # block 2 went out again
        peer.loss = 0

        peer.duplicate = True
        data, seen = read_file(peer.turbo_port, "two-blocks")
        self.assertEqual(data, self.files["two-blocks"])
        self.assertEqual([b for b, _, _ in seen].count(1), 2)
        peer.duplicate = False

        peer.late_repeat = True
        data, seen = read_file(peer.turbo_port, "two-blocks")
        self.assertEqual(data, self.files["two-blocks"])
        self.assertIn(("late", 1), peer.log)
        peer.late_repeat = False

        peer.wrong_port = True
        data, seen = read_file(peer.turbo_port, "two-blocks")
        self.assertEqual(data, self.files["two-blocks"])
        self.assertEqual([(b, n) for b, n, _ in seen if n is None], [(2, None), (3, None)])
        peer.wrong_port = False

        peer.error = 2
        data, seen = read_file(peer.turbo_port, "small")
        self.assertIsNone(data)
        self.assertEqual(seen[0][:2], ("error", 2))
        peer.error = None

        _, seen = read_file(peer.turbo_port, "missing")
        self.assertEqual(seen[0][:2], ("error", 1))
        _, seen = read_file(peer.turbo_port, "../etc/passwd")
        self.assertEqual(seen[0][:2], ("error", 1))

        peer.silent = True
        with self.assertRaises(socket.timeout):
            read_file(peer.turbo_port, "small", timeout=1.0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
