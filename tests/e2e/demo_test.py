"""`make demo` as a user sees it: scripts/demo boots netboot on QEMU's user
network, BOOTP configures the port and names the test image, the loader
fetches it and the image reads its modules from the TFTP peer, then PASS."""

import os
import subprocess
import unittest

TREE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ["BUILD_DIR"]


class Demo(unittest.TestCase):
    def test_the_demo_boots_loads_and_passes(self):
        run = subprocess.run([os.path.join(TREE, "scripts", "demo"), BUILD], stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=240)
        shown = run.stdout.decode("latin-1").replace("\r", "")
        with open(os.path.join(os.environ.get("TEST_LOG_DIR", "."), "demo.log"), "w") as log:
            log.write(shown + run.stderr.decode("latin-1"))
        self.assertEqual(run.returncode, 0, shown[-3000:] + run.stderr.decode("latin-1"))
        for line in ("eth0 inet 10.0.2.15 netmask 255.255.255.0", "Loadable PROM filename: bootmedia.bin",
                     "TESTIMAGE: module kernel.mod 60000 bytes digest ok",
                     "TESTIMAGE: module drivers.mod 2912 bytes digest ok",
                     "TESTIMAGE: module config.mod 700 bytes digest ok", "TESTIMAGE: PASS",
                     "demo: the test image passed"):
            self.assertIn(line, shown)


if __name__ == "__main__":
    unittest.main(verbosity=2)
