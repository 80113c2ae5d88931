"""The tap port against Linux in a network namespace: the seeded impairment
knob gives the same duplicates and order on two runs (tshark on the tap for
sent frames, the test client for received ones), a long transmit delay fills
the ring so that the port refuses and later wakes its channel, the address
filter passes joined groups and broadcast only, and the hosted board in
real-time mode answers ping through a test responder."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.netns import Namespace, skip_unless_possible, unique_name  # noqa: E402

EXERCISE = os.environ["TAP_PORT_EXERCISE"]
RESPONDER = os.environ["TAP_PING_RESPONDER"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
PORT_MAC = "02:00:00:00:00:01"
LINUX_MAC = "0a:00:00:00:00:02"
TYPE = 0x88B5
FRAMES = 20


def mac_bytes(text):
    return bytes(int(b, 16) for b in text.split(":"))


def frame(destination, text):
    return mac_bytes(destination) + mac_bytes(LINUX_MAC) + TYPE.to_bytes(2, "big") + text.encode() + b"\0"


def log(name):
    return os.path.join(LOGS, f"tap-port-{name}.log")


class TapPort(unittest.TestCase):
    def setUp(self):
        self.ns = Namespace(unique_name("tapport"))
        self.addCleanup(self.ns.remove)

    def burst(self, seed, tag):
        """(payloads the port sent, as tshark saw them; payloads it received, in order)."""
        with Namespace(unique_name("tapknob")) as ns:
            ns.add_tap("tap0")
            capture = ns.capture("tap0", f"ether proto {TYPE:#x} and ether src {PORT_MAC}", ["data.data"],
                                 log(f"burst-{tag}-tshark"))
            program = ns.start([EXERCISE, "burst", "tap0", PORT_MAC, str(seed), str(FRAMES)], log(f"burst-{tag}"))
            program.wait_for(r"ready\n")
            ns.send_frames("tap0", *(frame(PORT_MAC, f"linux {i}") for i in range(FRAMES)))
            program.send("go")
            self.assertEqual(program.wait_exit(), 0, program.output())
            received = re.findall(r"\[([^\]]*)\]", program.wait_for(r"received:(.*)\n").group(1))
            capture.wait_for(b"end\0".hex())
            # One line of payload hex per frame (padded to at least 46 bytes) among tshark's messages.
            sent = [bytes.fromhex(line).split(b"\0")[0].decode() for line in capture.output().splitlines()
                    if re.fullmatch(r"(?:[0-9a-f]{2}){46,}", line)]
        return sent, received

    def test_knob_is_reproducible_from_its_seed(self):
        first = self.burst(7, "a")
        second = self.burst(7, "b")
        other = self.burst(8, "c")
        self.assertEqual(first, second)
        self.assertNotEqual(first, other)
        for frames, prefix in ((first[0], "frame"), (first[1], "linux")):
            numbered = [f for f in frames if f.startswith(prefix)]
            # Every frame arrives; some twice, some out of order.
            self.assertEqual(sorted(set(numbered)), sorted(f"{prefix} {i}" for i in range(FRAMES)), frames)
            self.assertGreater(len(numbered), FRAMES, frames)
            order = [int(f.split()[1]) for f in numbered]
            self.assertNotEqual(order, sorted(order), frames)
        self.assertEqual(first[0][-1], "end")

    def test_held_transmit_frames_fill_the_ring_then_wake_the_channel(self):
        self.ns.add_tap("tap0")
        program = self.ns.start([EXERCISE, "refuse", "tap0", PORT_MAC], log("refuse"))
        self.assertEqual(program.wait_exit(), 0, program.output())
        out = program.output()
        for i in range(1, 9):
            self.assertIn(f"send {i}: queued\n", out)
        self.assertIn("send 9: refused\n", out)
        self.assertIn("after 9 ms: tx_packets 0 wake-ups 0\n", out)
        self.assertIn("after 10 ms: tx_packets 8 wake-ups 1\n", out)
        self.assertIn("send 10: queued\n", out)

    def test_address_filter_passes_joined_groups_and_broadcast(self):
        self.ns.add_tap("tap0")
        program = self.ns.start([EXERCISE, "filter", "tap0", PORT_MAC], log("filter"))
        program.wait_for(r"ready\n")
        self.ns.send_frames("tap0", frame("01:00:5e:00:00:02", "other group"),
                             frame("01:00:5e:00:00:01", "joined group"), frame("ff:ff:ff:ff:ff:ff", "broadcast"),
                             frame("02:00:00:00:00:09", "other station"), frame(PORT_MAC, "end"))
        self.assertEqual(program.wait_exit(), 0, program.output())
        self.assertEqual(re.findall(r"received \[(.*)\]", program.output()), ["joined group", "broadcast", "end"])

    def test_real_time_board_answers_ping(self):
        self.ns.add_tap("tap0", address="10.8.0.1/24")
        responder = self.ns.start([RESPONDER, "tap0", PORT_MAC, "10.8.0.2"], log("ping-responder"))
        responder.wait_for(r"ready\n")
        # ping's own deadline is the bound.
        ping = self.ns.run(["ping", "-c", "3", "-w", "30", "10.8.0.2"], timeout=90)
        self.assertEqual(ping.returncode, 0, ping.stdout + ping.stderr + responder.output())
        self.assertIn("3 received", ping.stdout)
        ticks = [int(t) for t in re.findall(r"answered echo \d+ at tick (\d+)", responder.output())]
        self.assertGreaterEqual(len(ticks), 3, responder.output())
        # About a second apart at 100 Hz: the clock follows real time.
        self.assertGreater(ticks[-1] - ticks[0], 100, ticks)


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
