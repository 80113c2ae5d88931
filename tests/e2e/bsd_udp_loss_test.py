"""9216-byte UDP datagrams both ways through the BSD stack under loss:
hosted_netboot_inet on tap0, Linux at 10.9.0.1/24 behind a veth bridged
with tap0 (harness.netns.Lan), nftables dropping a share of each side's
frames on ingress, the tap port's knob duplicating, reordering and delaying
frames (fixed seed). Linux sends datagrams of seven fragments to the
stack's UDP echo; every datagram that comes back is one that was sent
(SHA-256), the rest never arrive. Trains left incomplete at the stack are
freed 30 seconds of stepped board time later and counted as timed out;
Linux counts its own reassembly failures (its namespace's ipfrag_time
shortened), so the loss reached both sides."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.hosted_prom import HostedProm  # noqa: E402
from harness.netns import Lan, Namespace, skip_unless_possible, unique_name  # noqa: E402

PROGRAM = os.environ["HOSTED_NETBOOT_INET"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
TRAIN = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness", "udp_train.py")]
STACK_MAC = "02:00:00:00:09:02"
STACK_IP = "10.9.0.2"
LINUX_IP = "10.9.0.1"
ECHO_PORT = 7
LENGTH = 9216
COUNT = 60
GAP_MS = 30
SEED = 25
LOSS = 0.05
KNOB = (SEED, 5, 5, 5, 20000)  # seed, duplicate %, reorder %, delay %, delay in microseconds
LINUX_FRAG_TIME = 2  # seconds; the peer waits longer than this after its last datagram
LIFETIME_MS = 30000  # 60 slow ticks of 500 ms


class UdpUnderLoss(unittest.TestCase):
    def setUp(self):
        self.ns = Namespace(unique_name("bsdloss"))
        self.addCleanup(self.ns.remove)
        self.lan = Lan(self.ns, f"{LINUX_IP}/24")
        self.ns.sysctl("net.ipv4.ipfrag_time", LINUX_FRAG_TIME)
        self.stack = HostedProm(self.ns, PROGRAM, ["--tap", f"tap0,{STACK_MAC}"], self.log("program"))
        self.assertEqual(self.answer("ifconfig", "eth0", "inet", STACK_IP, "broadcast", "10.9.0.255",
                                     "netmask", "255.255.255.0"), 0)
        self.stack.ok("udpecho", ECHO_PORT)

    def log(self, name):
        return os.path.join(LOGS, f"bsd-udp-loss-{self.id().split('.')[-1]}-{name}.log")

    def answer(self, service, *args):
        _, lines = self.stack.ok(service, *args)
        return int(lines[0])

    def now(self):
        return self.stack.call("now")[0]

    def pending(self):
        """Reassembly records the stack holds."""
        records, _ = self.stack.ok("reassembly")
        return records

    def timed_out(self):
        return self.stack.counters()["ips_fragtimeout"]

    def test_9216_byte_datagrams_arrive_whole_or_not_at_all(self):
        stack_drops = self.lan.drop_stack_frames(LOSS)
        linux_drops = self.lan.drop_linux_frames(LOSS)
        self.stack.ok("impair", 0, *KNOB)
        linux_failures = self.ns.nstat().get("IpReasmFails", 0)
        covered = self.stack.counters()["ips_fragdropped"]
        started = self.now()
        words = ["echo", STACK_IP, ECHO_PORT, COUNT, LENGTH, GAP_MS, SEED]
        run = self.ns.run([*TRAIN, *map(str, words)], timeout=300)
        self.stack.call("hold")
        held = self.now()
        self.assertEqual(run.returncode, 0, run.stderr)
        result = json.loads(run.stdout)

        self.assertEqual(result["broken"], 0, result)
        self.assertGreater(result["whole"], 0, result)
        self.assertLess(result["whole"], COUNT, f"some were lost: {result}")
        self.assertGreater(stack_drops.dropped(), 0)
        self.assertGreater(linux_drops.dropped(), 0)
        self.assertGreater(self.ns.nstat().get("IpReasmFails", 0), linux_failures, "Linux had incomplete trains")
        self.assertGreater(self.stack.counters()["ips_fragdropped"], covered, "duplicates reached reassembly")

        # Every record is younger than the run; none goes before 30 s have passed since it began.
        records, before = self.pending(), self.timed_out()
        self.assertGreater(records, 0, "the stack had incomplete trains")
        early = LIFETIME_MS - 1000 - (held - started)
        if early > 0:
            self.stack.call(f"step {early}")
            self.assertEqual((self.pending(), self.timed_out()), (records, before), "none freed early")
            self.stack.call(f"step {LIFETIME_MS + 1000 - early}")
        else:
            self.stack.call(f"step {LIFETIME_MS + 1000}")
        self.assertEqual((self.pending(), self.timed_out()), (0, before + records), "all freed, each counted")


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
