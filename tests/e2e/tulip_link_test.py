"""The Tulip driver on QEMU's 21143 (one MII PHY) before any network stack:
netboot publishes eth0 with QEMU's address, the PHY's auto-negotiation brings
the link up at 100 Mb/s full duplex, and a test client on eth0 sends an ARP
request for 10.0.2.2 that QEMU's user-mode network answers. An i82557b sits on
the same interrupt line; the tulip's line must stay level-triggered after the
console's set-up. The frames on the wire come from QEMU's filter-dump pcap."""

import os
import re
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.pcap import frames  # noqa: E402
from harness.qemu import Qemu  # noqa: E402

IMAGES = {"netboot": os.environ["TULIP_ARP_IMAGE"], "minboot": os.environ["TULIP_ARP_MINBOOT_IMAGE"]}
# What each variant's PCI setup prints for SeaBIOS's command word (I/O on, bus mastering off).
COMMAND_LINE = {"netboot": "Enable device as bus-master and to decode i/o addresses\n",
                "minboot": "  The PCI BIOS has not enabled this device!  Updating PCI command 0103->0107.\n"}
SROM_FIXTURE = os.environ["TULIP_QEMU_SROM"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
PASS = 1
MAC = bytes.fromhex("525400123456")
GATEWAY_MAC = bytes.fromhex("52550a000202")


def arp(frame):
    """(operation, sender MAC, sender IP, target IP) of an ARP frame, else None."""
    if len(frame) < 42 or frame[12:14] != b"\x08\x06":
        return None
    op = struct.unpack_from(">H", frame, 20)[0]
    return op, frame[22:28], bytes(frame[28:32]), bytes(frame[38:42])


class TulipLink(unittest.TestCase):
    def test_link_up_and_arp_exchange_on_qemu_21143(self):
        for variant in IMAGES:
            with self.subTest(variant=variant):
                self.scenario(variant)

    def scenario(self, variant):
        with tempfile.TemporaryDirectory() as tmp:
            pcap = os.path.join(tmp, "eth0.pcap")
            # Slots 4 and 8 share a PCI interrupt line on the emulated PC.
            cards = ["-netdev", "user,id=n0", "-device", "tulip,netdev=n0,addr=4",
                     "-object", f"filter-dump,id=f0,netdev=n0,file={pcap}",
                     "-netdev", "user,id=n1", "-device", "i82557b,netdev=n1,addr=8"]
            with Qemu(IMAGES[variant], extra_args=cards, log_path=os.path.join(LOGS, f"tulip_link_{variant}.log"),
                      name=f"tulip link {variant}") as board:
                outcome = board.wait_exit()
                text = board.text()
            self.assertEqual((outcome.kind, outcome.value), ("debug-exit", PASS), text)
            wire = frames(pcap)

        self.assertIn("ethernetAddress = 52:54:00:12:34:56\nDriver eth0 published\n", text)
        self.assertIn(COMMAND_LINE[variant], text)
        line = int(re.search(r"eth0: DEC21142 at I/O 0x[0-9a-f]+, IRQ (\d+)\n", text).group(1))
        up = text.index("eth0: link up\n")
        self.assertLess(up, text.index("eth0: running 100BaseTx, FullDuplex\n"), text)
        self.assertIn("ARP CLIENT: reply 10.0.2.2 is at 52:55:0a:00:02:02\n", text)
        self.assertRegex(text, r"ARP CLIENT: chip DEC21142 rx_packets [1-9]\d* tx_packets [1-9]\d* tx_errors 0 "
                               r"wake-ups 1\n")
        self.assertNotIn("given up", text)
        self.assertNotIn("TRAP", text)

        # The tulip's line is level-triggered after the console cleared the registers.
        master, slave = (int(x, 16) for x in re.search(r"edge/level ([0-9a-f]{2}) ([0-9a-f]{2})", text).groups())
        self.assertTrue((master | slave << 8) >> line & 1, text)

        # The SROM the driver read is the fixture the host tests parse.
        dumped = bytes(int(b, 16) for row in re.findall(r"ARP CLIENT: srom((?: [0-9a-f]{2})+)\n", text)
                       for b in row.split())
        with open(SROM_FIXTURE, "rb") as f:
            self.assertEqual(dumped, f.read())

        exchanges = [a for a in map(arp, wire) if a]
        request = (1, MAC, bytes([10, 0, 2, 15]), bytes([10, 0, 2, 2]))
        self.assertIn(request, exchanges)
        self.assertIn((2, GATEWAY_MAC, bytes([10, 0, 2, 2]), bytes([10, 0, 2, 15])), exchanges)
        first_request = wire[[arp(f) for f in wire].index(request)]
        self.assertEqual(first_request[:6], b"\xff" * 6)


if __name__ == "__main__":
    unittest.main(verbosity=2)
