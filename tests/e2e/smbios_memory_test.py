"""netboot sizes memory from the SMBIOS memory devices that QEMU's SeaBIOS
describes; minboot does not look for SMBIOS."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.prom import HANDED_ON, boot  # noqa: E402


class SmbiosMemory(unittest.TestCase):
    def test_netboot_adds_up_the_memory_devices_qemu_describes(self):
        for megabytes in (64, 256, 2048):
            with self.subTest(memory=megabytes), boot("netboot", megabytes, "smbios-") as board:
                board.wait_for(r"\n\nSMBIOS version: \d+\.\d+\n"
                               rf"-----> SMBIOS total memory size: {megabytes} MBytes\n")
                board.wait_for(rf"-----> Total memory size:  {megabytes} MBytes\n")
                board.wait_for(HANDED_ON["netboot"])
                self.assertNotIn("smbiosGetTableEntry", board.text())

    def test_a_larger_smbios_sum_decides_up_to_the_32_bit_limit(self):
        # Beyond 4 GB the BIOS words see the memory below 4 GB only; SMBIOS sees it all.
        with boot("netboot", 5120, "smbios-") as board:
            board.wait_for(r"-----> SMBIOS total memory size: 5120 MBytes\n")
            board.wait_for(r"-----> Total memory size:  4095 MBytes\n")

    def test_minboot_sizes_memory_without_smbios(self):
        with boot("minboot", 64, "smbios-") as board:
            board.wait_for(r"-----> Total memory size:  0x4000000\n")
            self.assertNotIn("SMBIOS", board.text())


if __name__ == "__main__":
    unittest.main(verbosity=2)
