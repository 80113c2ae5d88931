"""Multicast loading on QEMU: three minboot boards (tulip ports on taps of one
bridge in a network namespace) with dnsmasq (BOOTP and TFTP), the TFTP
test peer in turbo mode and the test load server behind a veth on that bridge.

Each board configures itself by BOOTP and its loader fetches the test image
by TFTP from dnsmasq. The image reads a module through "TftpFileBoot" from the
turbo peer, asks "HostServer" whether 127.0.0.1 and its BOOTP address are its
own, connects through
"MultiProtocolDriver" and reads the load server's modules (64 bytes, 1 MB to
boards 1 and 3 only, 4 MB to all), by UDP multicast in one run and by raw
Ethernet in another, reports back and says PASS through isa-debug-exit. In a
third run the image stays connected and the server's late ICONN resets the
boards."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.mcload_modules import write_modules  # noqa: E402
from harness.mcload_qemu import LOAD_TIMEOUT, TFTP_MODULE, QemuLoadRig  # noqa: E402
from harness.netns import READY_TIMEOUT, skip_unless_possible  # noqa: E402

MINBOOT = os.path.join(os.environ["PROM_IMAGE_DIR"], "minboot")
TEST_IMAGE = os.path.join(os.environ["MCCLIENT_IMAGE_DIR"], "mcclient_image.bin")
LOGS = os.environ.get("TEST_LOG_DIR", ".")
TEST_IMAGE_PASS = 0x10


def log(name):
    return os.path.join(LOGS, f"mcload-qemu-{name}.log")


class ThreeQemuBoards(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = QemuLoadRig(3, MINBOOT, TEST_IMAGE, log)
        cls.modules = write_modules(LOGS, "mcload-qemu")

    @classmethod
    def tearDownClass(cls):
        cls.rig.remove()

    def boards(self, name):
        boards = self.rig.boot(name)
        for board in boards:
            self.addCleanup(board.kill)
        return boards

    def start_server(self, name, transport, extra=()):
        modules = [self.modules[0], self.modules[1] + "@include:1,3", self.modules[2]]
        server = self.rig.ns.start(self.rig.server_command(transport, modules, 3, extra), log(f"{name}-server"))
        self.addCleanup(server.stop)
        return server

    def check_server(self, server):
        self.assertEqual(server.wait_exit(timeout=LOAD_TIMEOUT), 0, server.output()[-3000:])
        reports = [line for line in server.output().splitlines() if line.startswith("report ")]
        self.assertEqual(sorted(reports), [f"report {n} report processor {n} modules {2 + (n != 2)} of "
                                           f"{2 + (n != 2)} PASS" for n in (1, 2, 3)])

    def check_console(self, n, console):
        self.assertIn("Loading loadable PROM", console)
        self.assertIn(f"ifconfig eth0 {self.rig.addresses[n]} ", console)
        self.assertIn("TESTIMAGE: connecting TftpFileBoot \"bootLT\"\n", console)
        self.assertIn(f"TESTIMAGE: module {TFTP_MODULE} {len(self.rig.tftp_module)} bytes digest ok\n", console)
        self.assertIn("TESTIMAGE: HostServer 127.0.0.1 answers 0, own 1\n", console)
        self.assertIn(f"TESTIMAGE: HostServer {self.rig.addresses[n]} answers 0, own 1\n", console)
        self.assertIn(f"MCCLIENT: connected as processor {n + 1}\n", console)
        self.assertIn("MCCLIENT: module mcload-qemu-m4m.bin 4194304 bytes digest ok\n", console)
        self.assertEqual("MCCLIENT: module mcload-qemu-m1m.bin 1048576 bytes digest ok\n" in console, n != 1)

    def load_and_pass(self, name, transport):
        boards = self.boards(name)
        self.check_server(self.start_server(name, transport))
        for n, board in enumerate(boards):
            outcome = board.wait_exit(timeout=READY_TIMEOUT)
            console = board.text()
            self.assertEqual((outcome.kind, outcome.value), ("debug-exit", TEST_IMAGE_PASS), console[-3000:])
            self.check_console(n, console)
            self.assertIn("MCCLIENT: PASS\nTESTIMAGE: PASS\n", console)
        return boards

    def test_three_boards_load_by_udp(self):
        for board in self.load_and_pass("udp", "udp"):
            for key in ("mcAddr", "mcPort", "UDPinterface", "BooterPort"):
                self.assertRegex(board.text(), rf"MCCLIENT: PromDb {key} (?!\(none\))")

    def test_three_boards_load_by_raw_ethernet(self):
        self.load_and_pass("ether", "ether")

    def test_a_late_iconn_resets_boards_that_stay_connected(self):
        boards = self.boards("stay")
        server = self.start_server("stay", "ether", ("--stay", "--late-iconn", "--iconn-on-input"))
        for board in boards:
            board.wait_for(r"MCCLIENT: staying connected\n", timeout=LOAD_TIMEOUT)
        server.send("iconn")
        self.check_server(server)
        for n, board in enumerate(boards):
            outcome = board.wait_exit(timeout=READY_TIMEOUT)
            console = board.text()
            self.assertEqual(outcome.kind, "reset", console[-3000:])
            self.check_console(n, console)
            after = console.split("MCCLIENT: staying connected\n")[1]
            self.assertIn("Reloading....", after)
            self.assertNotIn("TESTIMAGE: ", after)


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
