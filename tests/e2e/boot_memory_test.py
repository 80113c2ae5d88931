"""netboot and minboot start on the emulated PC, size its memory and refuse a
board too small for the work area."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.prom import HANDED_ON, boot  # noqa: E402


class BootMemory(unittest.TestCase):
    def test_netboot_reports_the_memory_it_was_given(self):
        for megabytes in (64, 256, 2048):
            with self.subTest(memory=megabytes), boot("netboot", megabytes) as board:
                board.wait_for(r"-----> PROM identity: .*netboot")
                board.wait_for(rf"-----> Total memory size:  {megabytes} MBytes\n")
                board.wait_for(r"-----> Prom HeapMemory at: 0x2000000\n")
                board.wait_for(HANDED_ON["netboot"])

    def test_minboot_prints_the_memory_size_in_bytes(self):
        with boot("minboot", 64) as board:
            board.wait_for(r"-----> Total memory size:  0x4000000\n")

    def test_a_board_of_32_megabytes_or_less_is_refused_and_reset(self):
        for megabytes in (24, 32):
            with self.subTest(memory=megabytes), boot("netboot", megabytes) as board:
                board.wait_for(rf"-----> Total memory size:  {megabytes} MBytes\n")
                board.wait_for(r"needs more than 32 MBytes\nReloading\.\.\.\.\n")
                self.assertEqual(board.wait_exit().kind, "reset")


if __name__ == "__main__":
    unittest.main(verbosity=2)
