"""The tap-backed Ethernet port as a process against Linux's own stack: in a
network namespace, "eth0" of tap_ether_probe broadcasts a frame that tshark
captures on the tap, and receives one sent from Linux through a packet socket."""

import os
import select
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.netns import READY_TIMEOUT, skip_unless_possible  # noqa: E402

PROBE = os.environ["TAP_ETHER_PROBE"]
PORT_MAC = "02:00:00:00:00:01"
LINUX_MAC = "0a:00:00:00:00:02"
PROBE_TYPE = 0x88B5
SEND_FROM_NAMESPACE = r"""
import socket, sys
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind(("tap0", 0))
s.send(bytes.fromhex(sys.argv[1]))
"""


def mac_bytes(text):
    return bytes(int(b, 16) for b in text.split(":"))


def read_until(stream, text, timeout):
    """Reads lines until one holds `text` (True) or the time or the stream ends."""
    deadline = time.monotonic() + timeout
    seen = ""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], max(0.0, deadline - time.monotonic()))
        line = stream.readline() if ready else ""
        if not line:
            break
        seen += line
        if text in line:
            return True, seen
    return False, seen


class HostedTap(unittest.TestCase):
    def setUp(self):
        self.ns = f"ethtap{os.getpid()}"
        self.processes = []
        subprocess.run(["ip", "netns", "add", self.ns], check=True)
        self.addCleanup(subprocess.run, ["ip", "netns", "del", self.ns])
        subprocess.run(["ip", "-n", self.ns, "tuntap", "add", "dev", "tap0", "mode", "tap"], check=True)
        subprocess.run(["ip", "-n", self.ns, "link", "set", "tap0", "up"], check=True)

    def tearDown(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
            p.wait(timeout=10)

    def start(self, *command, **kwargs):
        p = subprocess.Popen(["ip", "netns", "exec", self.ns, *command], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, **kwargs)
        self.processes.append(p)
        return p

    def test_frames_cross_between_the_port_and_linux(self):
        capture = self.start("tshark", "-i", "tap0", "-l", "-c", "1", "-f", f"ether proto {PROBE_TYPE:#x}",
                             "-T", "fields", "-e", "eth.src", "-e", "eth.dst", "-e", "eth.type", "-e", "data.data")
        # tshark says where it captures once it listens.
        listening, said = read_until(capture.stderr, "Capturing on", READY_TIMEOUT)
        self.assertTrue(listening, said)

        probe = self.start(PROBE, "tap0", PORT_MAC)
        seen, _ = capture.communicate(timeout=READY_TIMEOUT)
        source, destination, ethertype, payload = seen.strip().split("\t")
        self.assertEqual((source, destination, int(ethertype, 16)), (PORT_MAC, "ff:ff:ff:ff:ff:ff", PROBE_TYPE))
        self.assertTrue(bytes.fromhex(payload).startswith(b"hello from eth0\0"), payload)

        frame = mac_bytes(PORT_MAC) + mac_bytes(LINUX_MAC) + PROBE_TYPE.to_bytes(2, "big") + b"hello from linux"
        subprocess.run(["ip", "netns", "exec", self.ns, sys.executable, "-c", SEND_FROM_NAMESPACE,
                        (frame + bytes(64 - len(frame))).hex()], check=True, timeout=READY_TIMEOUT)
        out, err = probe.communicate(timeout=READY_TIMEOUT)
        self.assertEqual(probe.returncode, 0, out + err)
        self.assertIn("Driver eth0 published\n", out)
        self.assertIn(f"eth0 received 64 bytes from {LINUX_MAC}: hello from linux\n", out)


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
