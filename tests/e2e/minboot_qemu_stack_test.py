"""minboot with its stack on QEMU: a tulip port on a tap in a network
namespace, eth0 set up by the image's test driver (10.9.0.2/24) through ioctls
on a raw socket; Linux pings it with 3000 bytes behind the IP header."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.netns import Namespace, skip_unless_possible, unique_name  # noqa: E402

IMAGE = os.path.join(os.environ["MINBOOT_STACK_IMAGE_DIR"], "minboot_stackimage")
LOGS = os.environ.get("TEST_LOG_DIR", ".")
MAC = "52:54:00:12:34:56"


class MinbootOnQemu(unittest.TestCase):
    def test_ping_with_fragments(self):
        with Namespace(unique_name("mbqemu")) as ns:
            ns.add_tap("qtap0", address="10.9.0.1/24")
            board = ns.qemu(IMAGE, log_path=os.path.join(LOGS, "minboot-qemu-stack-console.log"),
                            name="minboot_stackimage",
                            extra_args=["-netdev", "tap,id=n0,ifname=qtap0,script=no,downscript=no",
                                        "-device", f"tulip,netdev=n0,mac={MAC}"])
            board.start()
            board.wait_for(r"IP Protocols: IGMP, ICMP, TCP\n")
            board.wait_for(r"STACKSETUP: eth0 10\.9\.0\.2 add 0 address 0 mask 0 route 0\n")
            ping = ns.run(["ping", "-c", "3", "-W", "10", "-s", "3000", "10.9.0.2"], timeout=120)
            self.assertIn("3008 bytes from 10.9.0.2", ping.stdout, ping.stdout + board.text()[-2000:])
            neigh = ns.run(["ip", "neigh", "show", "10.9.0.2"], check=True).stdout
            self.assertIn(f"lladdr {MAC}", neigh)


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
