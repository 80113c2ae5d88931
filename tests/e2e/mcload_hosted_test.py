"""Multicast loading by raw Ethernet: three hosted_minboot boards, each
running the multicast test client as its loaded system, on taps of one
bridge in a network namespace; the test load server behind a veth on that
bridge. The server sends its manifest and modules of 64 bytes, 1 MB and 4 MB
(the 1 MB one only to boards 1 and 3), every board checks the digests of its
modules, reports back and prints PASS. A second run loses frames on ingress
(nftables, both directions), a third duplicates and reorders frames (the
tap knob), and both still give whole modules."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.netns import READY_TIMEOUT, Namespace, skip_unless_possible, unique_name  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "peers", "mcload", "server.py")
HOSTED_MINBOOT = os.environ["HOSTED_MINBOOT"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
MACS = ["02:00:00:00:4d:01", "02:00:00:00:4d:02", "02:00:00:00:4d:03"]


def log(name):
    return os.path.join(LOGS, f"mcload-hosted-{name}.log")


def module(size, seed):
    return bytes((i * 7 + seed * 13 + (i >> 8)) & 0xFF for i in range(size))


class EtherThreeBoards(unittest.TestCase):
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
        boards = [self.ns.start([HOSTED_MINBOOT, "--tap", f"t{n},{MACS[n]}", "--promdb", "bp_interfaces=",
                                 "--mcclient", *board_args], log(f"{name}-board{n + 1}")) for n in range(3)]
        server = self.ns.start(
            [sys.executable, SERVER, "--transport", "ether", "--interface", "srv", "--client", "--reports", "3",
             "--bound", "600", *[a for n in range(3) for a in ("--board", f"{MACS[n]}={n + 1}")],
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


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
