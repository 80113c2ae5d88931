"""The PCI steps of the Ethernet drivers on the emulated PC: SeaBIOS's BIOS32
directory and PCI BIOS, the scan of a tulip and an i82557b card on bus 0 and
a tulip behind a pci-bridge, which the scan numbers as bus 1. netboot scans
through the routines entered at the "$PCI" entry and switches the cards'
lines to level triggering; minboot scans through its pcibios_* calls and
leaves the lines alone."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.qemu import Qemu  # noqa: E402

IMAGE = os.environ["PCI_SCAN_IMAGE"]
MINBOOT_IMAGE = os.environ["PCI_SCAN_MINBOOT_IMAGE"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
PASS = 1
LISTED = re.compile(r"pci bus (\d+) devfn 0x([0-9a-f]+) vendor ([0-9a-f]{4}) device ([0-9a-f]{4}) "
                    r"class ([0-9a-f]{6}) irq (\d+)\n")

CARDS = ["-netdev", "user,id=n0", "-device", "tulip,netdev=n0,addr=4",
         "-netdev", "user,id=n1", "-device", "i82557b,netdev=n1,addr=5",
         "-device", "pci-bridge,id=br1,chassis_nr=1,addr=6",
         "-netdev", "user,id=n2", "-device", "tulip,netdev=n2,bus=br1,addr=3"]


EXPECTED = {(0, 4 << 3): ("1011", "0019", "020000"),
            (0, 5 << 3): ("8086", "1229", "020000"),
            (0, 6 << 3): ("1b36", "0001", "060400"),
            (1, 3 << 3): ("1011", "0019", "020000")}
NICS = [(0, 4 << 3), (0, 5 << 3), (1, 3 << 3)]


class PciScan(unittest.TestCase):
    def scan(self, image, log):
        with Qemu(image, extra_args=CARDS, log_path=os.path.join(LOGS, log), name=log) as board:
            outcome = board.wait_exit()
            text = board.text()
            self.assertEqual((outcome.kind, outcome.value), ("debug-exit", PASS), text)
        found = {(int(bus), int(devfn, 16)): (vendor, device, cls, int(irq))
                 for bus, devfn, vendor, device, cls, irq in LISTED.findall(text)}
        for place, (vendor, device, cls) in EXPECTED.items():
            self.assertIn(place, found, text)
            self.assertEqual(found[place][:3], (vendor, device, cls), text)
        for place in NICS:
            self.assertTrue(1 <= found[place][3] <= 15, text)
        self.assertIn("pci bridge to bus 1 primary 0 subordinate 1\n", text)
        return text, found

    def test_netboot_lists_the_cards_on_both_buses_and_levels_their_lines(self):
        text, found = self.scan(IMAGE, "pci_scan.log")
        # Each card's line is switched to level once; the second driver's scan prints nothing new.
        first, second = text.split("second scan\n", 1)
        for line in {found[place][3] for place in NICS}:
            self.assertEqual(first.count(f"irq {line} is edge triggered, switch to level\n"), 1, text)
        self.assertNotIn("edge triggered", second)

    def test_minboot_lists_the_same_cards_and_leaves_the_lines_alone(self):
        text, _ = self.scan(MINBOOT_IMAGE, "pci_scan_minboot.log")
        self.assertNotIn("edge triggered", text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
