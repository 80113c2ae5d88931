"""The network-namespace helper: a drop rule of probability 1 at either drop
point loses that direction only, QEMU on a tap inside a namespace exchanges
ARP with Linux there (tcpdump inside sees both frames), and a scenario stopped
mid-run by SIGTERM or a raised exception leaves no namespace, link or process
behind."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.netns import Lan, Namespace, READY_TIMEOUT, skip_unless_possible, unique_name  # noqa: E402
from harness.pcap import frames  # noqa: E402

PROBE = os.environ["TAP_ETHER_PROBE"]
TULIP_ARP_IMAGE = os.environ["TULIP_ARP_IMAGE"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
PORT_MAC = "02:00:00:00:00:01"
LINUX_MAC = "0a:00:00:00:00:02"
TYPE = 0x88B5
CHILD = "--scenario-child"


def log(name):
    return os.path.join(LOGS, f"netns-harness-{name}.log")


def child_scenario(how):
    """A scenario that builds a LAN, starts programs in it, says what it made and then dies `how`."""
    ns = Namespace(unique_name("nschild"))
    Lan(ns, "10.7.0.1/24")
    sleeper = ns.start(["sleep", "600"], log(f"child-{how}-sleep"))
    capture = ns.capture("br0", "arp", ["arp.opcode"], log(f"child-{how}-tshark"))
    print(f"made {ns.name} {sleeper.pid} {capture.pid}", flush=True)
    if how == "raise":
        raise RuntimeError("scenario failed mid-run")
    time.sleep(READY_TIMEOUT)


class NetnsHarness(unittest.TestCase):
    def drop_one_direction(self, drop_stack):
        tag = "stack" if drop_stack else "linux"
        with Namespace(unique_name("nsdrop")) as ns:
            lan = Lan(ns, "10.7.0.1/24")
            drop = lan.drop_stack_frames(1.0) if drop_stack else lan.drop_linux_frames(1.0)
            capture = ns.capture(lan.linux_if, f"ether proto {TYPE:#x} and ether src {PORT_MAC}", ["eth.src"],
                                 log(f"drop-{tag}-tshark"))
            probe = ns.start([PROBE, lan.tap, PORT_MAC], log(f"drop-{tag}-probe"))
            probe.wait_for(r"eth0 sent \d+ bytes\n")
            reply = bytes.fromhex((PORT_MAC + LINUX_MAC).replace(":", "")) + TYPE.to_bytes(2, "big") + \
                b"hello from linux"
            ns.send_frames(lan.linux_if, reply)
            status = probe.wait_exit()
            seen_by_linux = capture.output().count(PORT_MAC)
            return status, probe.output(), seen_by_linux, drop.dropped()

    def test_drop_at_the_tap_loses_the_stacks_frames_only(self):
        status, out, seen_by_linux, dropped = self.drop_one_direction(drop_stack=True)
        self.assertEqual(status, 0, out)
        self.assertIn("hello from linux", out)  # Linux's frame still arrives
        self.assertEqual(seen_by_linux, 0)
        self.assertGreaterEqual(dropped, 1)

    def test_drop_at_the_bridge_side_veth_loses_linuxs_frames_only(self):
        status, out, seen_by_linux, dropped = self.drop_one_direction(drop_stack=False)
        self.assertEqual(status, 1, out)
        self.assertIn("eth0 received nothing", out)
        self.assertGreaterEqual(seen_by_linux, 1)  # the stack's frames still arrive
        self.assertGreaterEqual(dropped, 1)

    def test_qemu_on_a_tap_in_a_namespace_exchanges_arp_with_linux(self):
        with Namespace(unique_name("nsqemu")) as ns, tempfile.TemporaryDirectory() as tmp:
            ns.add_tap("qtap0", address="10.0.2.2/24")
            linux_mac = ns.run(["cat", "/sys/class/net/qtap0/address"], check=True).stdout.strip()
            pcap = os.path.join(tmp, "qtap0.pcap")
            dump = ns.tcpdump("qtap0", pcap, log("qemu-tcpdump"), "arp")
            board = ns.qemu(TULIP_ARP_IMAGE, log_path=log("qemu-console"), name="tulip on a tap",
                            extra_args=["-netdev", "tap,id=n0,ifname=qtap0,script=no,downscript=no",
                                        "-device", "tulip,netdev=n0,addr=4"])
            board.start()
            board.wait_for(rf"ARP CLIENT: reply 10\.0\.2\.2 is at {linux_mac}\n", timeout=READY_TIMEOUT)
            board.kill()

            def operations():
                return {f[20:22] for f in frames(pcap) if f[12:14] == b"\x08\x06"}
            deadline = time.monotonic() + READY_TIMEOUT
            while operations() != {b"\x00\x01", b"\x00\x02"} and time.monotonic() < deadline:
                time.sleep(0.1)
            dump.stop()
            self.assertEqual(operations(), {b"\x00\x01", b"\x00\x02"})  # request and reply on the tap

    def test_a_scenario_stopped_mid_run_leaves_nothing_behind(self):
        for how in ("sigterm", "raise"):
            with self.subTest(how=how):
                child = subprocess.Popen([sys.executable, os.path.abspath(__file__), CHILD, how],
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                try:
                    made = child.stdout.readline().split()
                    self.assertEqual(made[:1], ["made"], made + [child.stdout.read() if child.poll() else ""])
                    if how == "sigterm":
                        child.send_signal(signal.SIGTERM)
                    child.wait(timeout=READY_TIMEOUT)
                finally:
                    if child.poll() is None:
                        child.kill()
                        child.wait()
                    child.stdout.close()
                name, pids = made[1], [int(p) for p in made[2:]]
                self.assertNotIn(name, subprocess.run(["ip", "netns", "list"], capture_output=True,
                                                      text=True).stdout)
                for pid in pids:
                    with self.assertRaises(ProcessLookupError, msg=f"process {pid} left running"):
                        os.kill(pid, 0)
                # The LAN's links lived in the namespace; none reached the host's.
                links = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True).stdout
                self.assertNotRegex(links, r"\d+: (lnx0|lnxbr0)[@:]")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == CHILD:
        child_scenario(sys.argv[2])
    else:
        skip_unless_possible()
        unittest.main(verbosity=2)
