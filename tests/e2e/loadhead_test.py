"""The copy-and-start head on the emulated PC: a multiboot harness jumps to
copy_loadmodule with a test image as the source; the image, started at
0x10000, checks what the head left and reports. The addresses it prints are
held against the harness's symbols."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.qemu import Qemu  # noqa: E402

HARNESS = os.environ["LOADHEAD_HARNESS"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
PASS = 1


def symbols(path):
    out = subprocess.run(["nm", path], check=True, capture_output=True, text=True).stdout
    return {parts[2]: int(parts[0], 16) for parts in (line.split() for line in out.splitlines()) if len(parts) == 3}


class CopyAndStartHead(unittest.TestCase):
    def test_the_image_runs_with_the_heads_tables_and_a_faithful_copy(self):
        with Qemu(HARNESS, log_path=os.path.join(LOGS, "loadhead_harness.log"), name="loadhead") as board:
            outcome = board.wait_exit(timeout=120)
            text = board.text()
        self.assertEqual((outcome.kind, outcome.value), ("debug-exit", PASS), text)
        self.assertNotIn("FAIL", text)
        self.assertEqual(len(re.findall(r"^ok ", text, re.M)), 16, text)

        names = symbols(HARNESS)
        start, end = (int(v, 16) for v in re.search(r"bounds (0x\w+) (0x\w+)", text).groups())
        self.assertEqual(start, names["copy_loadmodule"])
        self.assertEqual(end, names["copy_loadmodule_start"])
        gdt_base, gdt_limit = (int(v, 16) for v in re.search(r"gdt (0x\w+) (0x\w+)", text).groups())
        idt_base, idt_limit = (int(v, 16) for v in re.search(r"idt (0x\w+) (0x\w+)", text).groups())
        self.assertEqual((gdt_limit, idt_limit), (0x3F, 0x7FF))
        self.assertTrue(start <= gdt_base and gdt_base + gdt_limit < end, text)
        self.assertTrue(start <= idt_base and idt_base + idt_limit < end, text)
        self.assertLess(names["copy_loadmodule_start"], names["copy_loadmodule_end"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
