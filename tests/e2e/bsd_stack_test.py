"""netboot brings up the stack environment: "bsdEnv" is published and
started with its pool and clock, the cut test drivers (one object linked
twice) each keep their own state, and the loaded image reads the five export
words, sees the stack clock run and gets -1 for the time of day."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.prom import boot  # noqa: E402

TEST_IMAGE_PASS = 0x10


class BsdStack(unittest.TestCase):
    def test_the_loaded_image_reads_the_environment(self):
        with boot("netboot_stackimage", 64, "bsdstack-", image_dir=os.environ["STACK_IMAGE_DIR"]) as board:
            board.wait_for(r"Driver bsdEnv published\n")
            board.wait_for(r"Driver cutTwice\.0 published\n")
            board.wait_for(r"Driver cutTwice\.1 published\n")
            board.wait_for(r"TESTIMAGE: driver bsdEnv found\n")
            board.wait_for(r"TESTIMAGE: mb_data 1536/6144 sizes 256 2048 213 236 212\n")
            board.wait_for(r"TESTIMAGE: tick 50000 hz 20\n")
            ticks = board.wait_for(r"TESTIMAGE: ticks (\d+) then (\d+)\n")
            self.assertGreater(int(ticks.group(2)), int(ticks.group(1)))
            board.wait_for(r"TESTIMAGE: gettimeofday -1\n")
            for name, state in (("cutTestA", 111), ("cutTestB", 222), ("cutTwice\\.0", 300), ("cutTwice\\.1", 301)):
                board.wait_for(rf"TESTIMAGE: {name} state {state} levels \d+ own\n")
            board.wait_for(r"TESTIMAGE: PASS\n")
            outcome = board.wait_exit(timeout=30)
            self.assertEqual((outcome.kind, outcome.value), ("debug-exit", TEST_IMAGE_PASS))


if __name__ == "__main__":
    unittest.main(verbosity=2)
