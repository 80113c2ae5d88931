"""The tap-backed Ethernet port as a process against Linux's own stack: in a
network namespace, "eth0" of tap_ether_probe broadcasts a frame that tshark
captures on the tap, and receives one sent from Linux through a packet socket."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.netns import Namespace, skip_unless_possible, unique_name  # noqa: E402

PROBE = os.environ["TAP_ETHER_PROBE"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
PORT_MAC = "02:00:00:00:00:01"
LINUX_MAC = "0a:00:00:00:00:02"
PROBE_TYPE = 0x88B5


def mac_bytes(text):
    return bytes(int(b, 16) for b in text.split(":"))


class HostedTap(unittest.TestCase):
    def test_frames_cross_between_the_port_and_linux(self):
        with Namespace(unique_name("ethtap")) as ns:
            ns.add_tap("tap0")
            capture = ns.capture("tap0", f"ether proto {PROBE_TYPE:#x}",
                                 ["eth.src", "eth.dst", "eth.type", "data.data"],
                                 os.path.join(LOGS, "hosted-tap-tshark.log"))
            probe = ns.start([PROBE, "tap0", PORT_MAC], os.path.join(LOGS, "hosted-tap-probe.log"))
            line = capture.wait_for(r"\n([0-9a-f:]+)\t([0-9a-f:]+)\t(0x[0-9a-f]+)\t([0-9a-f]+)\n")
            source, destination, ethertype, payload = line.groups()
            self.assertEqual((source, destination, int(ethertype, 16)), (PORT_MAC, "ff:ff:ff:ff:ff:ff", PROBE_TYPE))
            self.assertTrue(bytes.fromhex(payload).startswith(b"hello from eth0\0"), payload)

            frame = mac_bytes(PORT_MAC) + mac_bytes(LINUX_MAC) + PROBE_TYPE.to_bytes(2, "big") + \
                b"hello from linux"
            ns.send_frames("tap0", frame + bytes(64 - len(frame)))
            self.assertEqual(probe.wait_exit(), 0, probe.output())
            out = probe.output()
            self.assertIn("Driver eth0 published\n", out)
            self.assertIn(f"eth0 received 64 bytes from {LINUX_MAC}: hello from linux\n", out)


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
