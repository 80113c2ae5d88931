"""The PROM kernel core on the emulated PC, each scenario in its own test
image: the 1 ms tick against channel-2 time, a divide error, and a
level-triggered line that fires with no handler."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.qemu import Qemu  # noqa: E402

IMAGES = os.environ["KERNEL_SCENARIO_DIR"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
PASS = 1
# Instruction-counted time: the emulated timer's edges cannot be lost to a
# busy host, so the tick count and channel 2 are compared on equal terms.
ICOUNT = ["-icount", "shift=4,sleep=off"]


def scenario(name, extra_args=()):
    return Qemu(os.path.join(IMAGES, f"kernel_scenario_{name}"), extra_args=extra_args,
                log_path=os.path.join(LOGS, f"kernel_scenario_{name}.log"), name=name)


class KernelCore(unittest.TestCase):
    def test_ticks_agree_with_channel_two_within_one_percent(self):
        with scenario("ticks", ICOUNT) as board:
            line = board.wait_for(r"ticks (\d+) in (\d+) us of channel 2; signals (\d+) at interrupt exit, "
                                  r"(\d+) elsewhere\n", timeout=120)
            ticks, microseconds = int(line.group(1)), int(line.group(2))
            self.assertGreaterEqual(microseconds, 2000000)
            self.assertLessEqual(abs(ticks * 1000 - microseconds), microseconds / 100)
            self.assertGreaterEqual(int(line.group(3)), 18)
            self.assertEqual(int(line.group(4)), 0)
            outcome = board.wait_exit()
            self.assertEqual((outcome.kind, outcome.value), ("debug-exit", PASS), board.text())

    def test_a_divide_error_prints_its_line_and_resets_the_board(self):
        with scenario("divide_error") as board:
            board.wait_for(r"breakpoint handler returned: 1, register kept: 1\n")
            board.wait_for(r"Divide error exception, vector no \(dec\): 0\nReloading\.\.\.\.\n")
            self.assertEqual(board.wait_exit().kind, "reset")
            self.assertNotIn("the division returned", board.text())

    def test_a_level_triggered_line_without_handler_does_not_storm(self):
        # A second serial port makes COM2 (line 3) exist.
        with scenario("level_storm", ["-serial", "null"]) as board:
            outcome = board.wait_exit()
            text = board.text()
            self.assertEqual((outcome.kind, outcome.value), ("debug-exit", PASS), text)
            self.assertEqual(len(re.findall(r" TRAP 0x3 taken at 0x[0-9a-f]+!!", text)), 1, text)
            self.assertIn("served by the installed handler: 1\n", text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
