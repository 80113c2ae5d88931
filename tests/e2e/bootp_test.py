"""BOOTP on QEMU's tulip with user networking: a netboot image whose test
driver starts the BOOTP run as the stack would. Its request is the frame the
client builds byte for byte; QEMU's built-in server answers; the loaded test
image finds the address, the server and the boot file in PromDb."""

import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.pcap import frames  # noqa: E402
from harness.qemu import Qemu  # noqa: E402

IMAGE = os.environ["BOOTP_SCENARIO_IMAGE"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
MAC = bytes.fromhex("525400123456")
TEST_IMAGE_PASS = 0x10
BOOT_FILE = "koral/boot.img"


def expected_request(mac):
    """The request frame as its table lays it out."""
    f = bytearray(720)
    f[0:6] = b"\xff" * 6
    f[6:12] = mac
    f[12:14] = b"\x08\x00"
    f[14:24] = bytes([0x45, 0, 0x02, 0xC2, 0x47, 0x47, 0, 0, 64, 17])
    f[24:26] = b"\x30\xe5"
    f[30:34] = b"\xff" * 4
    f[34:42] = bytes([0, 68, 0, 67, 0x02, 0xAE, 0, 0])
    f[42:50] = bytes([1, 1, 6, 0, 0x49, 0x49, 0x49, 0x49])
    f[70:76] = mac
    f[278:283] = bytes([99, 130, 83, 99, 255])
    return bytes(f)


class Bootp(unittest.TestCase):
    def test_bootp_over_qemu_user_networking(self):
        with tempfile.TemporaryDirectory() as tmp:
            pcap = os.path.join(tmp, "eth0.pcap")
            cards = ["-netdev", f"user,id=n0,bootfile={BOOT_FILE}", "-device", "tulip,netdev=n0",
                     "-object", f"filter-dump,id=f0,netdev=n0,file={pcap}"]
            with Qemu(IMAGE, extra_args=cards, log_path=os.path.join(LOGS, "bootp_user.log"),
                      name="bootp on user networking") as board:
                board.wait_for(r"TESTIMAGE: bp_interfaces eth0\n"
                               r"TESTIMAGE: bp_eth0_address 10\.0\.2\.15\n"
                               r"TESTIMAGE: bp_eth0_serveraddress 10\.0\.2\.2\n"
                               r"TESTIMAGE: bp_eth0_primary 1\n"
                               rf"TESTIMAGE: bp_eth0_fileName {BOOT_FILE}\n", timeout=120)
                outcome = board.wait_exit(timeout=60)
                text = board.text()
            self.assertEqual((outcome.kind, outcome.value), ("debug-exit", TEST_IMAGE_PASS), text)
            self.assertIn("ifconfig eth0 add \neth0 inet 10.0.2.15 ", text)
            wire = frames(pcap)
        requests = [f for f in wire if len(f) >= 42 and f[6:12] == MAC and f[12:14] == b"\x08\x00"
                    and struct.unpack_from(">H", f, 36)[0] == 67]
        self.assertTrue(requests, "no request on the wire")
        self.assertEqual(requests[0], expected_request(MAC))


if __name__ == "__main__":
    unittest.main(verbosity=2)
