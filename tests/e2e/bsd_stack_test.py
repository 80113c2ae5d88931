"""netboot brings up the stack environment: "bsdEnv" is published and
started with its pool and clock, the cut test drivers (one object linked
twice) each keep their own state, and the loaded image reads the five export
words, sees the stack clock run and gets -1 for the time of day. The socket
drivers are published; their last bring-up level starts BOOTP, which QEMU's
user networking answers on a tulip port; through "sockDrv" the loaded image
opens a UDP and a TCP socket of the internet domain that "IPv4Drv" and
"InetProtos" register. "RoutingTable" publishes "IfNet";
"ifEthGlue" makes an interface of each Ethernet port (a tulip and an
8255x) before "RoutingTable" attaches lo0, and the image finds the
interface list through "bsdEnv"'s symbol service."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.qemu import Qemu  # noqa: E402

TEST_IMAGE_PASS = 0x10


class BsdStack(unittest.TestCase):
    def test_the_loaded_image_reads_the_environment(self):
        image = os.path.join(os.environ["STACK_IMAGE_DIR"], "netboot_stackimage")
        cards = ["-netdev", "user,id=n0", "-device", "tulip,netdev=n0",
                 "-netdev", "user,id=n1", "-device", "i82557b,netdev=n1"]
        log = os.path.join(os.environ.get("TEST_LOG_DIR", "."), "bsdstack-netboot_stackimage.log")
        with Qemu(image, extra_args=cards, log_path=log, name="netboot_stackimage") as board:
            board.wait_for(r"Driver bsdEnv published\n")
            board.wait_for(r"Driver sockDrv published\n")
            board.wait_for(r"Driver SockDomainReg published\n")
            board.wait_for(r"Driver BsdSock published\n")
            board.wait_for(r"Waring: compatSocket, failed to waste socket zero, got -15\n")
            board.wait_for(r"BSDENV: getenv_int kern\.ipc\.maxsockets\n")
            board.wait_for(r"Driver cutTwice\.0 published\n")
            board.wait_for(r"Driver cutTwice\.1 published\n")
            board.wait_for(r"Driver ifEthGlue published\n")
            board.wait_for(r"Driver RoutingTable published\n")
            board.wait_for(r"Driver IfNet published\n")
            board.wait_for(r"TESTIMAGE: driver bsdEnv found\n", timeout=120)
            board.wait_for(r"TESTIMAGE: mb_data 1536/6144 sizes 256 2048 213 236 212\n")
            board.wait_for(r"TESTIMAGE: tick 50000 hz 20\n")
            ticks = board.wait_for(r"TESTIMAGE: ticks (\d+) then (\d+)\n")
            self.assertGreater(int(ticks.group(2)), int(ticks.group(1)))
            board.wait_for(r"TESTIMAGE: gettimeofday -1\n")
            board.wait_for(r"Driver IPv4Drv published\n")
            board.wait_for(r"Driver InetProtos published\n")
            board.wait_for(r"TESTIMAGE: socket\(2, 2, 0\) open\n")
            board.wait_for(r"TESTIMAGE: socket\(2, 1, 0\) open\n")
            for unit, mac in ((0, "52:54:00:12:34:56"), (1, "52:54:00:12:34:57")):
                board.wait_for(rf"TESTIMAGE: if eth{unit} index {unit + 1} type 6 mtu 1500 flags 0x8802\n")
                board.wait_for(rf"TESTIMAGE: if eth{unit} mac {mac}\n")
            board.wait_for(r"TESTIMAGE: if lo0 index 3 type 24 mtu 16384 flags 0x8008\n")
            for name, state in (("cutTestA", 111), ("cutTestB", 222), ("cutTwice\\.0", 300), ("cutTwice\\.1", 301)):
                board.wait_for(rf"TESTIMAGE: {name} state {state} levels \d+ own\n")
            board.wait_for(r"TESTIMAGE: PASS\n")
            outcome = board.wait_exit(timeout=30)
            self.assertEqual((outcome.kind, outcome.value), ("debug-exit", TEST_IMAGE_PASS))


if __name__ == "__main__":
    unittest.main(verbosity=2)
