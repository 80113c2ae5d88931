"""The test image in boot-media mode on QEMU, in real time: netboot loads it
by TFTP (dnsmasq answers BOOTP with the file, the server and option 152; the
TFTP test peer serves "octet" on 69 and "turboOctet" on 5150), and the image
lists the channels open on its port after BOOTP, asks "HostServer" which
addresses are the board's, and reads its boot load table and modules through
"TftpFileBoot", checking their digests."""

import os
import shutil
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import boot_load_table  # noqa: E402
from harness.netboot_lan import NetbootLan, udp_datagrams  # noqa: E402
from harness.netns import Namespace, skip_unless_possible, unique_name  # noqa: E402

NETBOOT = os.path.join(os.environ["PROM_IMAGE_DIR"], "netboot")
BOOT_MEDIA_IMAGE = os.environ["BOOT_MEDIA_IMAGE"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
LINUX, BOARD = "10.7.1.1", "10.7.1.2"
MAC = "52:54:00:28:01:02"
IMAGE = "bootmedia.bin"
TEST_IMAGE_PASS, TEST_IMAGE_FAIL = 0x10, 0x11
# Each half of the image's buffer (BootMediaClient.cpp) holds 128 KB.
HALF = 0x20000


class NetbootBootMedia(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.root = os.path.join(tmp.name, "tftp")
        os.mkdir(self.root)
        shutil.copy(BOOT_MEDIA_IMAGE, os.path.join(self.root, IMAGE))
        self.ns = Namespace(unique_name("nbmedia"))
        self.addCleanup(self.ns.remove)
        self.lan = NetbootLan(self.ns, tmp.name, "10.7.1", MAC, IMAGE, self.log("dnsmasq"),
                              options=[f"152,{LINUX}"])
        self.lan.peer(self.root, self.log("peer"), retransmit=0.5)

    def log(self, name):
        return os.path.join(LOGS, f"netboot-bootmedia-{self.id().split('.')[-1]}-{name}.log")

    def boot(self):
        """netboot until the run ends: (outcome, console, the board's TFTP error packets)."""
        pcap = self.log("board.pcap")
        board = self.lan.qemu(NETBOOT, self.log("console"), pcap)
        with board:
            board.wait_for(r"TESTIMAGE: connecting TftpFileBoot \"bootLT\"\n")
            outcome = board.wait_exit()
            console = board.text()
        errors = [d.payload for d in udp_datagrams(pcap, BOARD) if d.from_board and d.opcode == 5]
        return outcome, console, errors

    def test_modules_arrive_through_tftp_file_boot(self):
        # A module that ends with an empty block, one of a single block, one filling a half.
        modules = [("mod2912", 2912), ("small", 100), ("half", HALF)]
        boot_load_table.write(self.root, [(name, boot_load_table.module(name, size)) for name, size in modules])
        outcome, console, errors = self.boot()
        self.assertEqual((outcome.kind, outcome.value), ("debug-exit", TEST_IMAGE_PASS), console[-3000:])
        self.assertIn(f"TFTP koral loaders, {LINUX}\n", console)
        self.assertNotIn("from bp_eth0_serveraddress", console)
        # BOOTP's channels are gone; the Ethernet glue's two stay.
        self.assertRegex(console, r"TESTIMAGE: eth0 channels( 0800 0806| 0806 0800)\n")
        self.assertIn("TESTIMAGE: boot load table of 3 modules\n", console)
        for name, size in modules:
            self.assertIn(f"TESTIMAGE: module {name} {size} bytes digest ok\n", console)
        for address, own in (("127.0.0.1", 1), (BOARD, 1), ("10.7.1.130", 0)):
            self.assertIn(f"TESTIMAGE: HostServer {address} answers 0, own {own}\n", console)
        self.assertEqual(errors, [])

    def test_an_oversize_module_is_refused_and_the_board_reset(self):
        boot_load_table.write(self.root, [("fits", boot_load_table.module("fits", 5000)),
                                          ("oversize", boot_load_table.module("oversize", HALF + 1))])
        outcome, console, errors = self.boot()
        self.assertEqual(outcome.kind, "reset", console[-3000:])
        self.assertIn("TESTIMAGE: module fits 5000 bytes digest ok\n", console)
        self.assertRegex(console, r"TFTP: oversize does not fit in \d+ bytes\n")
        # A block the peer sent before the error packet reached it may be noted in
        # the middle of the reset line (the notice prints from a signal).
        stray = "TFTP::Got a message for a non existing transfer\n"
        self.assertIn("Tftpboot failed with rc 6, reseting ...\n", console.replace(stray, ""))
        self.assertEqual(errors, [struct.pack("!HH", 5, 100) + b"\0"])


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
