"""The test image in boot-media mode on QEMU, in real time: netboot loads it
by TFTP (dnsmasq answers BOOTP with the file, the server and option 152; the
TFTP test peer serves "octet" on 69 and "turboOctet" on 5150), and the image
reads its boot load table and modules through "TftpFileBoot", checks their
digests, and asks "HostServer" which addresses are the board's."""

import os
import shutil
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import boot_load_table  # noqa: E402
from harness.netns import Lan, Namespace, skip_unless_possible, unique_name  # noqa: E402
from harness.pcap import frames  # noqa: E402

NETBOOT = os.path.join(os.environ["PROM_IMAGE_DIR"], "netboot")
BOOT_MEDIA_IMAGE = os.environ["BOOT_MEDIA_IMAGE"]
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "tftp_peer.py")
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
        Lan(self.ns, f"{LINUX}/24", tap="qtap0")
        self.ns.start(["dnsmasq", "--no-daemon", "--log-dhcp", "--port=0", "--interface=lnx0", "--bind-interfaces",
                       f"--dhcp-leasefile={os.path.join(tmp.name, 'leases')}",
                       "--dhcp-range=10.7.1.0,static,255.255.255.0", f"--dhcp-host={MAC},{BOARD}",
                       f"--dhcp-boot={IMAGE},,{LINUX}", f"--dhcp-option-force=152,{LINUX}"], self.log("dnsmasq"))
        self.ns.wait_listening(67)
        peer = self.ns.start(["/usr/bin/python3", "-u", PEER, "--root", self.root, "--bind", LINUX,
                              "--octet-port", "69", "--turbo-port", "5150", "--retransmit", "0.5"],
                             self.log("peer"))
        peer.wait_for(r"ready 69 5150\n")

    def log(self, name):
        return os.path.join(LOGS, f"netboot-bootmedia-{self.id().split('.')[-1]}-{name}.log")

    def boot(self):
        """netboot until the run ends: (outcome, console, the board's TFTP error packets)."""
        pcap = self.log("board.pcap")
        board = self.ns.qemu(NETBOOT, log_path=self.log("console"), name="netboot bootmedia",
                             extra_args=["-netdev", "tap,id=n0,ifname=qtap0,script=no,downscript=no",
                                         "-device", f"tulip,netdev=n0,mac={MAC}",
                                         "-object", f"filter-dump,id=d0,netdev=n0,file={pcap}"])
        with board:
            board.wait_for(r"TESTIMAGE: connecting TftpFileBoot \"bootLT\"\n")
            outcome = board.wait_exit()
            console = board.text()
        errors = []
        for frame in frames(pcap):
            if frame[12:14] == b"\x08\x00" and frame[23] == 17 and frame[26:30] == bytes(map(int, BOARD.split("."))):
                udp = frame[14 + (frame[14] & 0x0F) * 4:]
                if udp[8:10] == b"\x00\x05":
                    errors.append(udp[8:udp[4] << 8 | udp[5]])
        return outcome, console, errors

    def test_modules_arrive_through_tftp_file_boot(self):
        # A module that ends with an empty block, one of a single block, one filling a half.
        modules = [("mod2912", 2912), ("small", 100), ("half", HALF)]
        boot_load_table.write(self.root, [(name, boot_load_table.module(name, size)) for name, size in modules])
        outcome, console, errors = self.boot()
        self.assertEqual((outcome.kind, outcome.value), ("debug-exit", TEST_IMAGE_PASS), console[-3000:])
        self.assertIn(f"TFTP koral loaders, {LINUX}\n", console)
        self.assertNotIn("from bp_eth0_serveraddress", console)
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
        self.assertIn("Tftpboot failed with rc 6, reseting ...\n", console)
        self.assertEqual(errors, [struct.pack("!HH", 5, 100) + b"\0"])


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
