"""The BSD stack's TCP against Linux: hosted_netboot_inet on tap0 in a
network namespace, Linux at 10.9.0.1/24, tcpdump recording tap0 for tshark.
The stack's side is the test control's TCP pumps over "sockDrv" (an echo, a
sink, a source of pattern bytes); Linux's side is Python's sockets. Connects
both ways with the SYN options each side sends, refused connects, bulk
transfers with equal SHA-256 sums, and the stepped ones: the test control
holds the stack's clock and steps it."""

import json
import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.hosted_prom import HostedProm  # noqa: E402
from harness.netns import Lan, Namespace, skip_unless_possible, unique_name  # noqa: E402
from harness.tcp_bulk import BULK  # noqa: E402
from hosted_netboot_ip_test import LINUX, PROGRAM, STACK, STACK_MAC, Stack, eventually  # noqa: E402

INVALID = -14
REFUSED = -61
TIMED_OUT = -60
BULK_BYTES = 8 << 20
LOSS = 0.03
KNOB = (26, 5, 5, 5, 20000)  # seed, duplicate %, reorder %, delay %, delay in microseconds
# Our SYN's options: MSS 1460, NOP + window scale 0, NOP NOP + timestamp.
OUR_SYN_OPTIONS = ("020405b4" "01030300" "0101080a")

# Linux's client: connects to HOST:PORT, sends the text, prints what comes
# back until the end of stream (or the error's name).
CLIENT = r"""
import socket, sys
host, port, text = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode()
try:
    s = socket.create_connection((host, port), timeout=30)
except OSError as error:
    print(type(error).__name__, flush=True)
    sys.exit(0)
s.sendall(text)
s.shutdown(socket.SHUT_WR)
got = b""
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    got += chunk
print(got.decode(), flush=True)
"""

# Linux's reader: accepts one connection on PORT with a small receive
# buffer, reads nothing until a line arrives on its input, then reads to the
# end and prints "read N pattern True|False" (pattern: byte k is k & 255).
PAUSED_READER = r"""
import socket, sys
port = int(sys.argv[1])
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
server.bind(("0.0.0.0", port))
server.listen(1)
print("listening", flush=True)
s, _ = server.accept()
print("accepted", flush=True)
sys.stdin.readline()
got, good = 0, True
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    good = good and chunk == bytes((got + i) & 255 for i in range(len(chunk)))
    got += len(chunk)
print("read", got, "pattern", good, flush=True)
"""

# The start of Linux's one-connection servers: accepts one connection on PORT (argument 1) as `s`.
ACCEPT_ONE = r"""
import select, socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("0.0.0.0", int(sys.argv[1])))
server.listen(1)
print("listening", flush=True)
s, _ = server.accept()
"""

# Linux's holder: keeps the connection until its input ends.
HOLDER = ACCEPT_ONE + r"""
print("accepted", flush=True)
sys.stdin.readline()
"""

# Linux's reader to the end: prints "eof" when the peer's FIN arrives.
READ_TO_END = ACCEPT_ONE + r"""
print("accepted", flush=True)
while s.recv(4096):
    pass
print("eof", flush=True)
"""

# Linux's writer: connects to HOST:PORT and sends COUNT pattern bytes, then
# prints "sent N".
WRITER = r"""
import socket, sys
host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
s = socket.create_connection((host, port), timeout=60)
s.settimeout(300)
s.sendall(bytes(k & 255 for k in range(count)))
s.shutdown(socket.SHUT_WR)
s.recv(1)
print("sent", count, flush=True)
"""

# Linux's urgent sender: connects to HOST:PORT, sends "ab", then "c" out of
# band, and keeps the connection until its input ends.
URGENT_SENDER = r"""
import socket, sys, time
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=30)
s.sendall(b"ab")
time.sleep(0.2)
s.send(b"c", socket.MSG_OOB)
print("sent", flush=True)
sys.stdin.readline()
"""

# Linux's urgent reader: waits for urgent data and prints "oob HEX" of the out-of-band byte.
URGENT_READER = ACCEPT_ONE + r"""
_, _, urgent = select.select([], [], [s], 60)
print("oob", s.recv(1, socket.MSG_OOB).hex() if urgent else "none", flush=True)
"""

SOL_SOCKET, SO_OOBINLINE = 0xffff, 0x100
IPPROTO_TCP, TCP_MAXSEG = 6, 2
FAR = "10.8.0.1"  # Linux's address off the stack's subnet, reached through Linux as the router

# Linux's client from a chosen source address: connects to HOST:PORT from
# SOURCE, sends a line, waits for its input to end.
FROM_SOURCE = r"""
import socket, sys
s = socket.socket()
s.bind((sys.argv[3], 0))
s.settimeout(30)
s.connect((sys.argv[1], int(sys.argv[2])))
print("connected", flush=True)
sys.stdin.readline()
"""


def pumps(stack):
    """The stack's pumps by socket (the newest for a socket number): dicts of their words."""
    _, lines = stack.ok("tcppumps")
    records = {}
    for line in lines:
        words = line.split()
        record = {"mode": words[1]}
        for key, value in zip(words[2::2], words[3::2]):
            record[key] = int(value)
        records[int(words[0])] = record
    return records


def bulk_sums(testcase, output, count):
    """Checks a tcp_bulk peer's last line: `count` bytes came back, equal to those sent."""
    sums = json.loads(output.splitlines()[-1])
    testcase.assertEqual(sums["bytes"], count)
    testcase.assertEqual(sums["got"], sums["sent"])


class TcpStack(Stack):
    def log(self, name):
        return os.path.join(os.environ.get("TEST_LOG_DIR", "."), f"bsd-tcp-{self.id().split('.')[-1]}-{name}.log")

    def linux(self, script, *args, timeout=120):
        run = self.ns.run([sys.executable, "-c", script, *map(str, args)], timeout=timeout)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout.strip()

    def linux_server(self, script, *args, name="server"):
        """A Linux program in the namespace, started in the background; returns once it prints "listening"."""
        program = self.ns.start([sys.executable, "-c", script, *map(str, args)], self.log(name))
        program.wait_for(r"listening")
        return program

    def pumps(self):
        return pumps(self.stack)

    def pump_settles(self, s, settled, bound=60):
        return eventually(lambda: self.pumps()[s], settled, bound)

    def syn_options(self, source, ack):
        """The raw option bytes (hex) of the SYNs `source` sent, with or without ACK."""
        rows = self.frames(f"ip.src == {source} && tcp.flags.syn == 1 && tcp.flags.ack == {int(ack)}",
                           ["tcp.options"])
        return [row[0].replace(":", "") for row in rows]


class Connects(TcpStack):
    def test_linux_connects_to_our_echo(self):
        self.stack.ok("tcpserve", 7, "echo")
        self.assertEqual(self.linux(CLIENT, STACK, 7, "hello over BSD TCP"), "hello over BSD TCP")
        options = self.syn_options(STACK, ack=True)
        self.assertEqual(len(options), 1, options)
        # Linux's SYN asks for window scaling and timestamps: ours come back.
        self.assertTrue(options[0].startswith(OUR_SYN_OPTIONS), options)
        counters = self.counters()
        self.assertEqual((counters["tcps_accepts"], counters["tcps_rcvbadsum"]), (1, 0))
        self.assertDecodesCleanly()

    def test_we_connect_to_linux_with_our_syn_options(self):
        server = self.linux_server(BULK, "server", LINUX, 5001, 4000)
        s, _ = self.stack.ok("tcpconnect", LINUX, 5001, "echo")
        self.assertEqual(server.wait_exit(), 0)
        sums = json.loads(server.output().splitlines()[-1])
        self.assertEqual((sums["sent"], sums["bytes"]), (sums["got"], 4000))
        self.assertEqual(self.pump_settles(s, lambda p: p["closed"])["error"], 0)
        options = self.syn_options(STACK, ack=False)
        self.assertEqual(len(options), 1, options)
        self.assertTrue(options[0].startswith(OUR_SYN_OPTIONS), options)
        self.assertEqual(len(options[0]), 2 * 20, options)
        self.assertEqual(self.counters()["tcps_connects"], 1)
        self.assertDecodesCleanly()

    def test_without_linux_options_our_syn_ack_has_only_the_mss(self):
        self.ns.sysctl("net.ipv4.tcp_timestamps", 0)
        self.ns.sysctl("net.ipv4.tcp_window_scaling", 0)
        self.stack.ok("tcpserve", 7, "echo")
        self.assertEqual(self.linux(CLIENT, STACK, 7, "plain"), "plain")
        self.assertEqual(self.syn_options(STACK, ack=True), ["020405b4"])

    def test_closed_ports_refuse_both_ways(self):
        self.assertEqual(self.linux(CLIENT, STACK, 9, "-"), "ConnectionRefusedError")
        s, _ = self.stack.ok("tcpconnect", LINUX, 9, "sink")
        self.assertEqual(self.pump_settles(s, lambda p: p["closed"])["error"], REFUSED)
        # Our RST carries no options.
        resets = self.frames(f"ip.src == {STACK} && tcp.flags.reset == 1", ["tcp.hdr_len", "tcp.flags.ack"])
        self.assertEqual(resets, [["20", "1"]])


class Bulk(TcpStack):
    def test_8_mb_each_way_through_our_echo(self):
        self.stack.ok("tcpserve", 7, "echo")
        bulk_sums(self, self.linux(BULK, "client", STACK, 7, BULK_BYTES, timeout=600), BULK_BYTES)
        pump = self.pump_settles(max(self.pumps()), lambda p: p["closed"])
        self.assertEqual((pump["in"], pump["out"], pump["error"]), (BULK_BYTES, BULK_BYTES, 0))

    def test_8_mb_each_way_from_linux_to_our_connect(self):
        server = self.linux_server(BULK, "server", LINUX, 5001, BULK_BYTES)
        s, _ = self.stack.ok("tcpconnect", LINUX, 5001, "echo")
        self.assertEqual(server.wait_exit(timeout=600), 0)
        bulk_sums(self, server.output(), BULK_BYTES)
        self.assertEqual(self.pump_settles(s, lambda p: p["closed"])["error"], 0)


class SegmentSizes(TcpStack):
    def accepted_mss(self, source):
        """Our MSS for a connection Linux opens from `source` (its SYN offers 1460 and timestamps)."""
        listener, _ = self.stack.ok("tcpserve", 7, "sink")
        client = self.ns.start([sys.executable, "-c", FROM_SOURCE, STACK, "7", source], self.log("client"))
        client.wait_for(r"connected")
        accepted = eventually(lambda: max(self.pumps()), lambda s: s != listener)
        _, lines = self.stack.ok("getopt", accepted, IPPROTO_TCP, TCP_MAXSEG)
        return int(lines[0])

    def test_linux_on_the_subnet_gets_1448(self):
        self.assertEqual(self.accepted_mss(LINUX), 1448)

    def test_a_400_byte_link_past_the_router_brings_our_mss_to_348(self):
        # Linux's namespace routes to a far namespace; the router's side of that link has MTU 400,
        # the far side 1500 (so the far side offers MSS 1460 and only the router knows).
        far = Namespace(unique_name("bsdtcpf"))
        self.addCleanup(far.remove)
        subprocess.run(["ip", "-n", self.ns.name, "link", "add", "vr0", "mtu", "400", "type", "veth", "peer", "name",
                        "vf0", "netns", far.name], check=True, timeout=30)
        self.ns.ip("addr", "add", "10.7.0.1/24", "dev", "vr0")
        self.ns.ip("link", "set", "vr0", "up")
        far.ip("addr", "add", "10.7.0.2/24", "dev", "vf0")
        far.ip("link", "set", "vf0", "up")
        far.ip("route", "add", "default", "via", "10.7.0.1")
        self.ns.sysctl("net.ipv4.ip_forward", 1)
        self.assertEqual(self.result("route", "add", "default", LINUX), 0)
        count = 100000
        reader = far.start([sys.executable, "-c", PAUSED_READER, "5005"], self.log("far"))
        reader.wait_for(r"listening")
        reader.send("read")
        self.stack.ok("tcpconnect", "10.7.0.2", 5005, "source", count)
        self.assertEqual(reader.wait_exit(timeout=300), 0)
        self.assertIn(f"read {count} pattern True", reader.output())
        needed = self.frames(f"ip.dst == {STACK} && icmp.type == 3 && icmp.code == 4", ["icmp.mtu"])
        self.assertGreater(len(needed), 0)
        self.assertEqual(needed[0], ["400"])
        sizes = [int(row[0]) for row in self.decode(f"ip.src == {STACK} && tcp.len > 0", ["tcp.len"], check=True)]
        self.assertEqual((sizes[0], max(sizes[-10:])), (500, 348), sizes[:5])

    def test_linux_off_the_subnet_gets_500(self):
        self.ns.ip("addr", "add", f"{FAR}/32", "dev", "lo")
        self.assertEqual(self.result("route", "add", "default", LINUX), 0)
        self.assertEqual(self.accepted_mss(FAR), 500)


class Urgent(TcpStack):
    def urgent_from_linux(self, inline):
        """Linux sends "ab", then "c" out of band, to an accepted socket nobody reads."""
        listener, _ = self.stack.ok("tcpserve", 7, "sink")
        self.stack.ok("tcppause", listener, 1)
        if inline:
            self.assertEqual(self.result("setopt", listener, SOL_SOCKET, SO_OOBINLINE, 1), 0)
        sender = self.ns.start([sys.executable, "-c", URGENT_SENDER, STACK, "7"], self.log("sender"))
        sender.wait_for(r"sent")
        accepted = eventually(lambda: max(self.pumps()), lambda s: s != listener)
        eventually(self.counters, lambda c: c["tcps_rcvbyte"] >= 3)
        return accepted

    def test_linux_urgent_byte_is_read_out_of_band(self):
        s = self.urgent_from_linux(inline=False)
        self.assertEqual(self.stack.ok("tcprecv", s, 10)[1], ["6162"])
        self.assertEqual(self.stack.ok("tcprecv", s, 1, "oob")[1], ["63"])

    def test_linux_urgent_byte_stays_inline_with_the_option(self):
        s = self.urgent_from_linux(inline=True)
        self.assertEqual(self.stack.ok("tcprecv", s, 10)[1], ["6162"])  # up to the mark
        self.assertEqual(self.stack.ok("tcprecv", s, 10)[1], ["63"])
        self.assertEqual(self.stack.run("tcprecv", s, 1, "oob")[0], INVALID)

    def test_our_urgent_byte_reaches_linux_recv_oob(self):
        reader = self.linux_server(URGENT_READER, 5004, name="reader")
        s, _ = self.stack.ok("tcpconnect", LINUX, 5004, "sink")
        eventually(self.counters, lambda c: c["tcps_connects"] >= 1)
        self.assertEqual(self.result("tcpsend", s, "7879", "oob"), 2)
        self.assertEqual(reader.wait_exit(), 0)
        self.assertIn("oob 79", reader.output())
        urgent = self.frames(f"ip.src == {STACK} && tcp.flags.urg == 1", ["tcp.urgent_pointer", "tcp.len"])
        self.assertEqual(urgent[0], ["2", "2"])


class Stepped(TcpStack):
    """The stack's clock held; its timers run only as the test steps it."""

    def step_to(self, held_at, seconds):
        """Steps the held clock to `seconds` after `held_at` (ms)."""
        now, _ = self.stack.call("now")
        target = held_at + round(seconds * 1000)
        if target > now:
            self.stack.call(f"step {target - now}")

    def test_unanswered_syns_back_off_then_time_out(self):
        dropped = self.ns.drop_ingress("tap0", match="ip protocol tcp tcp flags & (syn | ack) == syn")
        held, _ = self.stack.call("hold")
        s, _ = self.stack.ok("tcpconnect", LINUX, 5001, "sink")
        # The slow timer ticks each 500 ms: a timer fires up to half a second early.
        for before, sent in ((2.4, 1), (3.05, 2), (8.4, 2), (9.05, 3), (20.4, 3), (21.05, 4), (44.4, 4), (45.05, 5),
                             (74.4, 5)):
            self.step_to(held, before)
            self.assertEqual(eventually(dropped.dropped, lambda n, sent=sent: n >= sent, bound=5), sent,
                             f"SYNs by {before} s")
            self.assertEqual(self.pumps()[s]["error"], 0, f"at {before} s")
        self.step_to(held, 75.05)
        self.assertEqual(self.pump_settles(s, lambda p: p["closed"], bound=10)["error"], TIMED_OUT)
        self.assertEqual(dropped.dropped(), 5)
        counters = self.counters()
        self.assertEqual((counters["tcps_connattempt"], counters["tcps_conndrops"]), (1, 1))
        self.stack.call("release")

    def test_a_shutdown_while_connecting_sends_its_fin_after_the_handshake(self):
        reader = self.linux_server(READ_TO_END, 5004, name="reader")
        # Our SYNs are lost until the drop goes: the shutdown comes in SYN sent.
        dropped = self.ns.drop_ingress("tap0", match="ip protocol tcp tcp flags & (syn | ack) == syn")
        held, _ = self.stack.call("hold")
        s, _ = self.stack.ok("tcpconnect", LINUX, 5004, "sink")
        self.assertEqual(self.result("tcpshutdown", s, 1), 0)
        self.step_to(held, 3.05)
        self.assertEqual(eventually(dropped.dropped, lambda n: n >= 2, bound=5), 2, "the SYN and its resend")
        dropped.remove()
        self.step_to(held, 9.05)
        reader.wait_for(r"eof")
        self.stack.call("release")
        self.assertEqual(reader.wait_exit(), 0)
        rows = self.frames(f"ip.src == {STACK} || tcp.flags.syn == 1",
                           ["frame.number", "ip.src", "tcp.flags.syn", "tcp.flags.ack", "tcp.flags.fin"])
        ours = [row for row in rows if row[1] == STACK]
        # Three SYNs, none with FIN; the handshake's ACK; then the FIN.
        syns = [row for row in ours if row[2] == "1"]
        self.assertEqual([row[2:] for row in syns], [["1", "0", "0"]] * 3, rows)
        synack = next(row for row in rows if row[1] == LINUX and row[2:4] == ["1", "1"])
        fins = [row for row in ours if row[4] == "1"]
        self.assertTrue(fins, rows)
        self.assertGreater(int(fins[0][0]), int(synack[0]), rows)
        self.assertEqual(fins[0][2:], ["0", "1", "1"], rows)
        self.assertEqual(self.pump_settles(s, lambda p: p["closed"])["error"], 0)

    def step_until(self, held, end, counter):
        """Steps the held clock in half seconds up to `end` s after `held`; the times
        (s after `held`) at which `counter` grew."""
        times, last = [], self.counters()[counter]
        now, _ = self.stack.call("now")
        while now < held + end * 1000:
            now, _ = self.stack.call("step 500")
            value = self.counters()[counter]
            times += [(now - held) / 1000] * (value - last)
            last = value
        return times

    def test_persist_probes_a_closed_window_until_linux_reads(self):
        count = 300000
        reader = self.linux_server(PAUSED_READER, 5002, name="reader")
        # The gap is the smoothed round trip times the back-off (at most 64), between 5 and 60 s:
        # with the tap knob's 100 ms each way the cap is reached.
        self.stack.ok("impair", 0, 1, 0, 0, 100, 100000)
        s, _ = self.stack.ok("tcpconnect", LINUX, 5002, "source", count)
        reader.wait_for(r"accepted")
        self.wait_frames(f"ip.src == {LINUX} && tcp.window_size_value == 0", ["frame.number"], 1)
        self.stack.ok("impair", 0, 0, 0, 0, 0, 0)
        held, _ = self.stack.call("hold")
        sent = self.counters()["tcps_sndprobe"]
        probes = self.step_until(held, 330, "tcps_persisttimeo")
        gaps = [round(b - a, 1) for a, b in zip(probes, probes[1:])]
        # Gaps from 5 s, growing with the back-off, capped at 60 s.
        self.assertGreaterEqual(len(gaps), 4, probes)
        self.assertTrue(4.5 <= gaps[0] <= 6.5, probes)
        self.assertTrue(all(b >= a - 0.5 for a, b in zip(gaps, gaps[1:])), gaps)
        self.assertTrue(59.5 <= gaps[-1] <= 60.5 and max(gaps) <= 60.5, gaps)
        self.assertEqual(self.counters()["tcps_sndprobe"] - sent, len(probes))
        self.stack.call("release")
        reader.send("read")
        self.assertEqual(reader.wait_exit(timeout=300), 0)
        self.assertIn(f"read {count} pattern True", reader.output())
        self.assertEqual(self.pump_settles(s, lambda p: p["closed"])["error"], 0)
        # The probes carry one byte each.
        sizes = self.frames(f"ip.src == {STACK} && tcp.analysis.zero_window_probe", ["tcp.len"])
        self.assertGreaterEqual(len(sizes), len(probes))
        self.assertEqual(sizes, [["1"]] * len(sizes))

    def test_linux_probes_to_our_unread_socket_are_acked(self):
        listener, _ = self.stack.ok("tcpserve", 7, "sink")
        self.stack.ok("tcppause", listener, 1)
        writer = self.ns.start([sys.executable, "-c", WRITER, STACK, "7", "100000"], self.log("writer"))
        # Linux probes with an empty segment one below its next sequence (tshark: a keep-alive).
        probes = self.wait_frames(f"ip.src == {LINUX} && tcp.analysis.keep_alive", ["frame.number"], 2)
        self.wait_frames(f"ip.src == {STACK} && tcp.analysis.keep_alive_ack && tcp.window_size_value == 0",
                         ["frame.number"], 2)
        self.assertEqual(len(probes), 2)
        accepted = max(self.pumps())
        self.stack.ok("tcppause", accepted, 0)
        self.assertEqual(writer.wait_exit(timeout=120), 0)
        pump = self.pump_settles(accepted, lambda p: p["closed"])
        self.assertEqual((pump["in"], pump["pattern"], pump["error"]), (100000, 1, 0))

    def test_keepalive_probes_after_two_hours_then_drops(self):
        holder = self.linux_server(HOLDER, 5003, name="holder")
        held, _ = self.stack.call("hold")
        s, _ = self.stack.ok("tcpconnect", LINUX, 5003, "sink")
        holder.wait_for(r"accepted")
        self.assertEqual(self.result("setopt", s, 0xffff, 0x8, 1), 0)
        # The stack's 20 Hz tick runs a little fast against the board's milliseconds: seconds in 2 h.
        self.step_to(held, 7190)
        self.assertEqual(self.counters()["tcps_keepprobe"], 0)
        self.step_to(held, 7200.5)
        self.assertEqual(self.counters()["tcps_keepprobe"], 1)
        # Linux answers the probe; then its answers are lost.
        self.wait_frames(f"ip.src == {LINUX} && tcp.analysis.keep_alive_ack", ["frame.number"], 1)
        self.drop_linux_output()
        answered, _ = self.stack.call("now")
        self.step_to(answered, 7190)
        self.assertEqual(self.counters()["tcps_keepprobe"], 1)
        # 8 unanswered probes 75 s apart from 2 h after the answer; at 600 s the connection goes.
        probes = self.step_until(answered, 7200 + 601, "tcps_keepprobe")
        self.assertEqual(len(probes), 8, probes)
        self.assertTrue(7190 <= probes[0] <= 7200.5, probes)
        gaps = [b - a for a, b in zip(probes, probes[1:])]
        self.assertTrue(all(74.5 <= gap <= 75.5 for gap in gaps), probes)
        self.assertEqual(self.pump_settles(s, lambda p: p["closed"], bound=10)["error"], TIMED_OUT)
        self.assertEqual(self.counters()["tcps_keepdrops"], 1)
        self.stack.call("release")

    def drop_linux_output(self):
        """Drops what Linux sends to the stack (its own output hook)."""
        rules = ("table inet lossout {\n  chain output {\n    type filter hook output priority 0; policy accept;\n"
                 f"    ip daddr {STACK} counter drop\n  }}\n}}\n")
        subprocess.run(self.ns.command(["nft", "-f", "-"]), input=rules, text=True, check=True, timeout=30)


class Lossy(unittest.TestCase):
    """tap0 bridged with Linux's veth (harness.netns.Lan): nftables drops a share of
    each side's frames on ingress, the tap's knob duplicates, reorders and delays."""

    def setUp(self):
        self.ns = Namespace(unique_name("bsdtcpl"))
        self.addCleanup(self.ns.remove)
        self.lan = Lan(self.ns, f"{LINUX}/24")
        log = os.path.join(os.environ.get("TEST_LOG_DIR", "."), "bsd-tcp-lossy-program.log")
        self.stack = HostedProm(self.ns, PROGRAM, ["--tap", f"tap0,{STACK_MAC}"], log)
        _, lines = self.stack.ok("ifconfig", "eth0", "inet", STACK, "broadcast", "10.9.0.255",
                                 "netmask", "255.255.255.0")
        self.assertEqual(int(lines[0]), 0)

    def test_a_megabyte_each_way_recovers_from_loss(self):
        count = 1 << 20
        stack_drops = self.lan.drop_stack_frames(LOSS)
        linux_drops = self.lan.drop_linux_frames(LOSS)
        self.stack.ok("impair", 0, *KNOB)
        linux_before = self.ns.nstat()
        self.stack.ok("tcpserve", 7, "echo")
        run = self.ns.run([sys.executable, "-c", BULK, "client", STACK, "7", str(count)], timeout=600)
        self.assertEqual(run.returncode, 0, run.stderr)
        bulk_sums(self, run.stdout, count)
        self.assertGreater(stack_drops.dropped(), 0)
        self.assertGreater(linux_drops.dropped(), 0)
        counters = self.stack.counters()
        self.assertGreater(counters["tcps_sndrexmitpack"], 0, "we resent")
        self.assertGreater(counters["tcps_rcvoopack"], 0, "we queued out of order")
        linux = self.ns.nstat()
        for name in ("TcpRetransSegs", "TcpExtTCPOFOQueue"):
            self.assertGreater(linux.get(name, 0), linux_before.get(name, 0), name)
        accepted = max(pumps(self.stack))
        pump = eventually(lambda: pumps(self.stack)[accepted], lambda p: p["closed"])
        self.assertEqual((pump["in"], pump["out"], pump["error"]), (count, count, 0))


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main()
