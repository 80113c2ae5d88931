"""The Intel 8255x driver on QEMU's i82557b and i82559er before any network
stack: netboot publishes eth0, the PHY's auto-negotiation brings the link up
at 100 Mb/s full duplex, a test client on eth0 sends an ARP request that shows
in QEMU's filter-dump pcap, and a statistics dump (control 105, then 107)
counts the frame. QEMU's model drops received frames under this driver's
configuration, so the receive path is proven on the host model instead."""

import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.pcap import frames  # noqa: E402
from harness.qemu import Qemu  # noqa: E402

IMAGE = os.environ["EEPRO_TX_IMAGE"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
PASS = 1
MAC = bytes.fromhex("525400123456")
CHIPS = {"i82557b": "SB82557", "i82559er": "SB82559"}


class EeproLink(unittest.TestCase):
    def test_link_up_frame_on_the_wire_and_counted(self):
        for model in CHIPS:
            with self.subTest(model=model):
                self.scenario(model)

    def scenario(self, model):
        with tempfile.TemporaryDirectory() as tmp:
            pcap = os.path.join(tmp, "eth0.pcap")
            cards = ["-netdev", "user,id=n0", "-device", f"{model},netdev=n0",
                     "-object", f"filter-dump,id=f0,netdev=n0,file={pcap}"]
            with Qemu(IMAGE, extra_args=cards, log_path=os.path.join(LOGS, f"eepro_link_{model}.log"),
                      name=f"eepro link {model}") as board:
                outcome = board.wait_exit()
                text = board.text()
            self.assertEqual((outcome.kind, outcome.value), ("debug-exit", PASS), text)
            wire = frames(pcap)

        chip = CHIPS[model]
        self.assertIn("ethernetAddress = 52:54:00:12:34:56\nDriver eth0 published\n", text)
        self.assertRegex(text, rf"Found {chip} at I/O 0x[0-9a-f]+, IRQ \d+, ")
        self.assertRegex(text, rf"eth0: {chip} at I/O 0x[0-9a-f]+, IRQ \d+\n")
        up = text.index("eth0: link up\n")
        self.assertLess(up, text.index("eth0: running 100BaseTx FullDuplex\n"), text)
        self.assertRegex(text, rf"EEPRO CLIENT: chip {chip} tx_packets [1-9]\d* tx_errors 0 ")
        self.assertNotIn("given up", text)
        self.assertNotIn("did not", text)
        self.assertNotIn("TRAP", text)

        request = [f for f in wire if len(f) >= 42 and f[12:14] == b"\x08\x06" and f[6:12] == MAC
                   and f[20:22] == b"\x00\x01" and f[38:42] == bytes([10, 0, 2, 2])]
        self.assertTrue(request, f"no ARP request from the port among {len(wire)} frames")
        self.assertEqual(request[0][:6], b"\xff" * 6)


if __name__ == "__main__":
    unittest.main(verbosity=2)
