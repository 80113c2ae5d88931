"""A program the harness starts ends within seconds of SIGTERM, whatever it
is doing: the hosted boards (idle in their control loop, and busy stepping
their clock), a QEMU run in the middle of its BOOTP tries, and the peers
(the TFTP test peer in the middle of a transfer, the multicast load server
waiting for its boards, the UPS simulator, dnsmasq, tshark, tcpdump). Then
a whole scenario told to stop by SIGTERM (as ctest's bound does) leaves no
namespace, tap, sandbox root, mount or process behind."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.hosted_prom import HostedProm  # noqa: E402
from harness.netns import READY_TIMEOUT, Namespace, skip_unless_possible, unique_name  # noqa: E402
from harness.prom import LONE_TULIP  # noqa: E402
from harness.qemu import Qemu  # noqa: E402
from harness.rack_sandbox import RackSandbox, _children  # noqa: E402
from harness.stopping import stop_group  # noqa: E402
from harness.waits import wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BOARDS = {name: os.environ[name.upper()] for name in ("hosted_netboot", "hosted_netboot_inet", "hosted_minboot")}
# minboot asks BOOTP on its interfaces first unless PromDb names none.
BOARD_ARGS = {"hosted_minboot": ["--promdb", "bp_interfaces="]}
NETBOOT = os.path.join(os.environ["PROM_IMAGE_DIR"], "netboot")
PEERS = os.path.join(HERE, "..", "peers")
PYTHON = "/usr/bin/python3"
LOGS = os.environ.get("TEST_LOG_DIR", ".")
# A program told to stop is gone within this.
STOP_BOUND = 10
CHILD = "--scenario-child"

# Asks the TFTP peer for a file and takes the first block without acknowledging it:
# the peer is left in the middle of the transfer, resending.
HALF_TRANSFER = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(60)
s.sendto(b"\0\1" + sys.argv[2].encode() + b"\0octet\0", (sys.argv[1], 69))
data, _ = s.recvfrom(1024)
print("block", int.from_bytes(data[2:4], "big"), flush=True)
"""


def log(name):
    return os.path.join(LOGS, f"stop-on-sigterm-{name}.log")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def running(pid):
    """Whether the process exists and has not ended (an ended one waits for init to reap it)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False


class ProgramsEndOnSigterm(unittest.TestCase):
    def setUp(self):
        self.ns = Namespace(unique_name("stopterm"))
        self.addCleanup(self.ns.remove)
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def assert_ends_on_sigterm(self, process, what):
        """SIGTERM to the program's group: the program and its group are gone within STOP_BOUND s."""
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=STOP_BOUND)
        except subprocess.TimeoutExpired:
            self.fail(f"{what} still running {STOP_BOUND} s after SIGTERM")
        finally:
            stop_group(process)
        self.assertFalse(group_alive(process.pid), f"a process of {what}'s group outlived it")

    def test_hosted_boards_idle_and_busy(self):
        for n, (name, program) in enumerate(BOARDS.items()):
            for busy in (False, True):
                with self.subTest(board=name, busy=busy):
                    tap = f"t{n}{int(busy)}"
                    self.ns.add_tap(tap)
                    board = HostedProm(self.ns, program, ["--tap", f"{tap},02:00:00:00:0{n}:0{int(busy)}", "--hold",
                                                          *BOARD_ARGS.get(name, [])],
                                       log(f"{name}-{'busy' if busy else 'idle'}"))
                    pid = board.process.pid
                    if busy:
                        # Some minutes of virtual time, a millisecond at a time: the board is at work.
                        ticks = cpu_ticks(pid)
                        board.process.send("step 100000000")
                        wait_for("the board stepping its clock", lambda: cpu_ticks(pid) > ticks + 20, READY_TIMEOUT)
                    self.assert_ends_on_sigterm(board.process.process, name)

    def test_qemu_in_the_middle_of_its_bootp_tries(self):
        self.ns.add_tap("qtap0")
        board = self.ns.qemu(NETBOOT, log_path=log("qemu"), name="netboot",
                             extra_args=["-netdev", "tap,id=n0,ifname=qtap0,script=no,downscript=no",
                                         "-device", "tulip,netdev=n0"])
        board.start()
        board.wait_for(r"\S", timeout=READY_TIMEOUT)
        self.assert_ends_on_sigterm(board.process, "QEMU")

    def test_peers(self):
        self.ns.add_veth("peerb", "peer", address="10.66.0.1/24")
        self.ns.ip("route", "add", "224.0.0.0/4", "dev", "peer")
        root = os.path.join(self.tmp.name, "tftp")
        os.makedirs(root)
        with open(os.path.join(root, "big.bin"), "wb") as f:
            f.write(bytes(range(256)) * 4096)
        tftp = self.ns.start([PYTHON, "-u", os.path.join(PEERS, "tftp_peer.py"), "--root", root,
                              "--bind", "127.0.0.1", "--octet-port", "69", "--turbo-port", "0"], log("tftp-peer"))
        tftp.wait_for(r"ready 69 \d+\n")
        half = self.ns.run([PYTHON, "-c", HALF_TRANSFER, "127.0.0.1", "big.bin"], check=True, timeout=READY_TIMEOUT)
        self.assertIn("block 1", half.stdout)

        server = self.ns.start([PYTHON, "-u", os.path.join(PEERS, "mcload", "server.py"), "--transport", "udp",
                                "--interface", "10.66.0.1", "--board", "10.66.0.9=1", "--bound", "600"],
                               log("mcload-server"))
        server.wait_for(r"ready\n")
        ups = self.ns.start([PYTHON, "-u", os.path.join(PEERS, "ups_sim.py"), "--config",
                             os.path.join(PEERS, "ups_sim.conf")], log("ups-sim"))
        ups.wait_for(r"ready \S+\n")
        dnsmasq = self.ns.bootp_server("peer", [("02:00:00:00:00:09", "10.66.0.9")], log("dnsmasq"))
        tshark = self.ns.capture("peer", "udp", ["udp.port"], log("tshark"))
        tcpdump = self.ns.tcpdump("peer", os.path.join(self.tmp.name, "peer.pcap"), log("tcpdump"))
        for program, what in ((tftp, "the TFTP peer"), (server, "the load server"), (ups, "the UPS simulator"),
                              (dnsmasq, "dnsmasq"), (tshark, "tshark"), (tcpdump, "tcpdump")):
            with self.subTest(peer=what):
                self.assert_ends_on_sigterm(program.process, what)


def child_scenario():
    """A scenario at work: a namespace with a board stepping its clock and
    QEMU booting on a tap, QEMU booting outside it, a rack sandbox with a
    process spinning; says what it made, then waits to be stopped."""
    ns = Namespace(unique_name("stopchild"))
    ns.add_tap("ctap0")
    ns.add_tap("qtap0")
    board = HostedProm(ns, BOARDS["hosted_minboot"], ["--tap", "ctap0,02:00:00:00:01:01", "--hold",
                                                      *BOARD_ARGS["hosted_minboot"]], log("child-board"))
    board.process.send("step 100000000")
    qemu = ns.qemu(NETBOOT, log_path=log("child-qemu"), name="netboot",
                   extra_args=["-netdev", "tap,id=n0,ifname=qtap0,script=no,downscript=no",
                               "-device", "tulip,netdev=n0"])
    qemu.start()
    lone_qemu = Qemu(NETBOOT, log_path=log("child-lone-qemu"), name="netboot alone", extra_args=LONE_TULIP)
    lone_qemu.start()
    sandbox = RackSandbox()
    sandbox.start_namespaces()
    spinner = sandbox.start(["/bin/sh", "-c", "while :; do :; done"])
    inner = wait_for("the spinner inside", lambda: _children(spinner.pid), READY_TIMEOUT)
    pids = [board.process.pid, qemu.process.pid, lone_qemu.process.pid, spinner.pid, *inner, sandbox.init_pid]
    print("made", ns.name, sandbox.root, *pids, flush=True)
    time.sleep(READY_TIMEOUT)


class ScenarioStoppedBySigterm(unittest.TestCase):
    def test_nothing_left_behind(self):
        child = subprocess.Popen([PYTHON, os.path.abspath(__file__), CHILD], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, start_new_session=True)
        try:
            made = child.stdout.readline().split()
            self.assertEqual(made[:1], ["made"], " ".join(made) + (child.stdout.read() if child.poll() else ""))
            child.send_signal(signal.SIGTERM)
            try:
                child.wait(timeout=STOP_BOUND + 10)
            except subprocess.TimeoutExpired:
                self.fail("the scenario did not end after SIGTERM")
            self.assertEqual(child.returncode, 128 + signal.SIGTERM, child.stdout.read())
        finally:
            stop_group(child)
            child.stdout.close()
        name, root, pids = made[1], made[2], [int(p) for p in made[3:]]
        self.assertNotIn(name, subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout)
        self.assertFalse(os.path.exists(os.path.join("/run/netns", name)))
        # A killed sandbox's first process ends once its namespace has emptied.
        for pid in pids:
            wait_for(f"the end of process {pid}", lambda pid=pid: not running(pid), STOP_BOUND)
        links = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True).stdout
        self.assertNotRegex(links, r"\d+: (ctap0|qtap0)[@:]")
        self.assertFalse(os.path.exists(root), root)
        with open("/proc/mounts") as f:
            mounts = f.read()
        self.assertNotIn(root, mounts)
        self.assertNotIn(f"/run/netns/{name}", mounts)


if __name__ == "__main__":
    if sys.argv[1:] == [CHILD]:
        child_scenario()
    else:
        skip_unless_possible()
        unittest.main(verbosity=2)
