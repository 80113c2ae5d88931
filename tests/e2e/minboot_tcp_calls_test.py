"""minboot's stream sockets (hosted_minboot) through the KoralDriverSocket_*
calls against Linux's TCP in a network namespace: connections both ways,
bulk data whole by SHA-256 (also with frames lost, duplicated, reordered
and delayed both ways), the Nagle
rule, the urgent byte, reads to the end of the stream, zero-window probes,
a closed listener's queue and the answers of the calls to bad requests."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.hosted_prom import HostedProm  # noqa: E402
from harness.netns import READY_TIMEOUT, Lan, Namespace, skip_unless_possible, unique_name  # noqa: E402
from harness.tcp_bulk import BULK  # noqa: E402
from harness.waits import wait_for  # noqa: E402

HOSTED_MINBOOT = os.environ["HOSTED_MINBOOT"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
PYTHON = "/usr/bin/python3"
BOARD_MAC = "02:00:00:00:00:01"
BOARD = "10.9.0.2"
LINUX = "10.9.0.1"
MASK = "255.255.255.0"
TRANSFER_TIMEOUT = 600
FIELDS = ["ip.src", "tcp.srcport", "tcp.dstport", "tcp.flags", "tcp.len", "tcp.window_size_value"]

# A server on PORT that runs STEPS: "send:HEX", "oob:HEX", "close", "rst",
# "read", "wait" (for a line on stdin), printing what it reads.
SERVER = """
import socket, struct, sys
port = int(sys.argv[1])
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
if len(sys.argv) > 3:
    server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, int(sys.argv[3]))
server.bind(("%s", port))
server.listen(1)
print("listening", flush=True)
s, _ = server.accept()
s.settimeout(120)
print("accepted", flush=True)
for step in sys.argv[2].split(","):
    kind, _, arg = step.partition(":")
    if kind == "send":
        s.sendall(bytes.fromhex(arg))
    elif kind == "oob":
        s.send(bytes.fromhex(arg), socket.MSG_OOB)
    elif kind == "close":
        s.close()
    elif kind == "wait":
        sys.stdin.readline()
    elif kind == "read":
        import hashlib
        h, n = hashlib.sha256(), 0
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            h.update(chunk)
            n += len(chunk)
        print("read", n, h.hexdigest(), flush=True)
print("done", flush=True)
""" % LINUX


def log(name):
    return os.path.join(LOGS, f"minboot-tcpcalls-{name}.log")


def pattern_sha(count):
    import hashlib
    block = bytes(range(256))
    return hashlib.sha256((block * (count // 256 + 1))[:count]).hexdigest()


class Segment:
    def __init__(self, line):
        parts = line.split("\t")
        self.src, self.sport, self.dport = parts[0], int(parts[1]), int(parts[2])
        self.flags = int(parts[3], 16)
        self.length, self.window = int(parts[4]), int(parts[5])


class Board(unittest.TestCase):
    """The board's eth0 on tap0 (10.9.0.2); Linux at 10.9.0.1/24, on the tap
    itself or (lossy runs) behind a veth bridged with it."""

    lossy = False

    def setUp(self):
        self.ns = Namespace(unique_name("mbcall"))
        self.addCleanup(self.ns.remove)
        if self.lossy:
            self.lan = Lan(self.ns, f"{LINUX}/24")
            watched = "br0"
        else:
            self.ns.add_tap("tap0", address=f"{LINUX}/24")
            watched = "tap0"
        self.name = self.id().rsplit(".", 1)[-1]
        self.capture = self.ns.capture(watched, "tcp", FIELDS, log(f"{self.name}-tshark"))
        self.board = HostedProm(self.ns, HOSTED_MINBOOT,
                                ["--tap", f"tap0,{BOARD_MAC}", "--promdb", "bp_interfaces="], log(self.name))
        self.board.ok("ifup", "eth0", BOARD, MASK)

    def segments(self):
        return [Segment(line) for line in self.capture.output().splitlines()
                if line.count("\t") == len(FIELDS) - 1]

    def linux(self, script, *args, name="linux"):
        """A Python program in the namespace, started in the background."""
        return self.ns.start([PYTHON, "-u", "-c", script, *map(str, args)], log(f"{self.name}-{name}"))

    def stats(self):
        return dict(line.split() for line in self.board.ok("tcpstats")[1])

    def connected(self, port):
        """A board socket connected to Linux's port (connect: -65, then 0)."""
        s, _ = self.board.ok("tsocket")
        self.assertEqual(self.board.run("tconnect", s, LINUX, port)[0], -65)
        wait_for("the connection", lambda: self.board.run("tconnect", s, LINUX, port)[0] == 0, READY_TIMEOUT,
                 self.board.console)
        return s

    def listener(self, port, backlog=5):
        s, _ = self.board.ok("tsocket")
        self.board.ok("tlisten", s, port, backlog)
        return s

    def read(self, s, n=1000, flags=0):
        result, lines = self.board.run("trecv", s, n, flags)
        return result, bytes.fromhex(lines[0]) if lines[0] != "-" else b""

    def wait_read(self, s, n=1000, flags=0):
        """The first read that does not answer -6."""
        return wait_for("data", lambda: (lambda r: r if r[0] != -6 else None)(self.read(s, n, flags)),
                        READY_TIMEOUT, self.board.console)

    def bulk_result(self, program):
        line = program.wait_for(r"\{.*\}\n", timeout=TRANSFER_TIMEOUT)
        return json.loads(program.output()[line.start():line.end()])


class Connections(Board):
    def test_a_linux_client_sends_eight_megabytes_and_gets_them_back(self):
        listener = self.listener(7000)
        self.assertEqual(self.board.run("taccept", listener)[0], -6, "nothing queued")
        self.board.ok("tpump", listener, "echo")
        client = self.linux(BULK, "client", BOARD, 7000, 8 << 20)
        result = self.bulk_result(client)
        self.assertEqual(result["bytes"], 8 << 20)
        self.assertEqual(result["got"], result["sent"])

    def test_the_board_connects_and_echoes_eight_megabytes(self):
        server = self.linux(BULK, "server", LINUX, 7001, 8 << 20)
        server.wait_for(r"listening")
        s = self.connected(7001)
        self.board.ok("tpump", s, "echo")
        result = self.bulk_result(server)
        self.assertEqual(result["bytes"], 8 << 20)
        self.assertEqual(result["got"], result["sent"])
        self.assertEqual(self.stats()["TcpActiveOpens"], "1")
        _, lines = self.board.ok("tpumped", s)
        self.assertEqual(lines[0].split()[:8], ["in", str(8 << 20), "out", str(8 << 20), "end", "1", "shut", "1"])

    def test_a_connection_reset_while_queued_is_handed_out_with_its_error(self):
        listener = self.listener(7002)
        self.ns.run([PYTHON, "-c", f"""
import socket, struct, time
s = socket.create_connection(("{BOARD}", 7002), timeout=30)
s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
time.sleep(0.2)
s.close()
"""], timeout=READY_TIMEOUT, check=True)
        wait_for("the reset", lambda: any(seg.flags & 0x004 for seg in self.segments()), READY_TIMEOUT,
                 self.capture.output)
        s, _ = self.board.ok("taccept", listener)
        self.assertEqual(self.read(s)[0], -55)
        self.assertEqual(self.read(s)[0], 0)
        self.assertEqual(self.read(s)[0], -58)

    def test_closing_a_listener_closes_its_queued_connections(self):
        listener = self.listener(7003)
        clients = self.linux(f"""
import socket
socks = [socket.create_connection(("{BOARD}", 7003), timeout=30) for _ in range(2)]
print("connected", flush=True)
for s in socks:
    s.settimeout(60)
    print("eof" if s.recv(10) == b"" else "data", flush=True)
""", name="clients")
        clients.wait_for(r"connected")
        wait_for("both queued", lambda: self.board.run("tpoll", listener, 1)[0] == 1, READY_TIMEOUT,
                 self.board.console)
        self.board.ok("close", listener)
        clients.wait_for(r"eof\neof\n")
        wait_for("a FIN to each client",
                 lambda: len({seg.dport for seg in self.segments() if seg.src == BOARD and seg.flags & 0x001}) == 2,
                 READY_TIMEOUT, self.capture.output)


class Calls(Board):
    def test_answers_to_bad_requests(self):
        s, _ = self.board.ok("tsocket")
        for dest in ("255.255.255.255", "10.9.0.255", "224.0.0.5"):
            self.assertEqual(self.board.run("tconnect", s, dest, 80)[0], -52, dest)
        t, _ = self.board.ok("tsocket")
        for value in (0, 9000):
            self.assertEqual(self.board.run("tsetopt", t, 6, 2, value)[0], -14, value)
        self.assertEqual(self.board.run("tsetopt", t, 6, 5, 1)[0], -43)
        self.board.ok("tsetopt", t, 6, 2, 1000)
        result, lines = self.board.run("tgetopt", t, 6, 2, 1)
        self.assertEqual(result, -1)
        self.assertEqual(lines[0], "ee 1", "nothing written")
        result, lines = self.board.run("tgetopt", t, 6, 2, 8)
        self.assertEqual(result, 0)
        self.assertEqual(lines[0], "e8030000eeeeeeee 4")

        # Connecting to a host that never answers ARP: not writable, still connecting.
        self.assertEqual(self.board.run("tconnect", t, "10.9.0.77", 80)[0], -65)
        self.assertEqual(self.board.run("tpoll", t, 2)[0], 0)
        self.assertEqual(self.board.run("tconnect", t, "10.9.0.77", 80)[0], -64)

    def test_reads_to_the_end_of_the_stream_and_writes_after_shutdown(self):
        server = self.linux(SERVER, 7010, f"wait,send:{b'hello'.hex()},close", name="server")
        server.wait_for(r"listening")
        s = self.connected(7010)
        self.assertEqual(self.board.run("tpoll", s, 2)[0], 2, "a full segment and 256 bytes fit")
        self.assertEqual(self.read(s)[0], -6)
        server.send("")
        self.assertEqual(self.wait_read(s), (5, b"hello"))
        self.assertEqual(self.wait_read(s), (0, b""))
        self.assertEqual(self.read(s), (0, b""), "half closed")
        self.board.ok("tshutdown", s, 1)
        self.assertEqual(self.board.run("tsend", s, "00")[0], -17)
        wait_for("CLOSE", lambda: self.board.ok("tstate", s)[0] == 7, READY_TIMEOUT, self.board.console)
        self.assertEqual(self.read(s)[0], -58)

    def test_small_writes_gather_unless_no_delay(self):
        server = self.linux(SERVER, 7011, "read", name="server")
        server.wait_for(r"listening")
        s = self.connected(7011)
        _, lines = self.board.ok("twrite", s, 11, 10)
        self.assertEqual(lines, ["10"] * 11)
        wait_for("the gathered segment", lambda: sum(seg.length for seg in self.segments() if seg.src == BOARD) == 110,
                 READY_TIMEOUT, self.capture.output)
        sizes = [seg.length for seg in self.segments() if seg.src == BOARD and seg.length]
        self.assertEqual(sizes, [10, 100])
        self.board.ok("tsetopt", s, 6, 1, 1)
        self.board.ok("twrite", s, 11, 10)
        self.board.ok("tshutdown", s, 1)
        server.wait_for(r"read 220 ")
        wait_for("the segments", lambda: sum(seg.length for seg in self.segments() if seg.src == BOARD) == 220,
                 READY_TIMEOUT, self.capture.output)
        sizes = [seg.length for seg in self.segments() if seg.src == BOARD and seg.length]
        self.assertEqual(sizes[2:], [10] * 11, "with TCP_NODELAY nothing is gathered")

    def test_the_urgent_byte_is_read_apart(self):
        steps = f"send:{b'abc'.hex()},oob:{b'X'.hex()},send:{b'def'.hex()},wait"
        server = self.linux(SERVER, 7012, steps, name="server")
        server.wait_for(r"listening")
        s = self.connected(7012)
        wait_for("the urgent byte", lambda: self.board.run("tpoll", s, 4)[0] == 4, READY_TIMEOUT,
                 self.board.console)
        self.assertEqual(self.wait_read(s), (3, b"abc"))
        self.assertEqual(self.read(s, 1, 1), (1, b"X"))
        self.assertEqual(self.wait_read(s), (3, b"def"))
        server.send("")

    def test_a_receiver_that_stops_reading_gets_zero_window_probes(self):
        count = 200000
        server = self.linux(SERVER, 7013, "wait,read", 2048, name="server")
        server.wait_for(r"listening")
        s = self.connected(7013)
        self.board.ok("tpump", s, count)

        def probes():
            segs = self.segments()
            closed = next((i for i, seg in enumerate(segs) if seg.src == LINUX and seg.window == 0), None)
            return closed is not None and len([seg for seg in segs[closed:] if seg.src == BOARD]) >= 3
        wait_for("probes into the closed window", probes, READY_TIMEOUT, self.capture.output)
        server.send("")
        line = server.wait_for(r"read \d+ \w+", timeout=TRANSFER_TIMEOUT)
        self.assertEqual(server.output()[line.start():line.end()].split()[1:], [str(count), pattern_sha(count)])


class Losses(Board):
    lossy = True

    def test_a_megabyte_each_way_through_losses_both_ways(self):
        self.stack_drops = self.lan.drop_stack_frames(0.02)
        self.linux_drops = self.lan.drop_linux_frames(0.02)
        # The tap's knob: 3 % duplicated, 3 % held behind the next frame,
        # 3 % delayed by 20 ms, both ways.
        self.board.ok("impair", 0, 45, 3, 3, 3, 20000)
        before = self.ns.nstat().get("TcpRetransSegs", 0)
        listener = self.listener(7020)
        self.board.ok("tpump", listener, "echo")
        client = self.linux(BULK, "client", BOARD, 7020, 1 << 20)
        result = self.bulk_result(client)
        self.assertEqual(result["bytes"], 1 << 20)
        self.assertEqual(result["got"], result["sent"])
        self.assertGreater(self.stack_drops.dropped(), 0)
        self.assertGreater(self.linux_drops.dropped(), 0)
        self.assertGreater(int(self.stats()["TcpRetransSegs"]), 0, "the board resent what was lost")
        self.assertGreater(self.ns.nstat().get("TcpRetransSegs", 0), before, "so did Linux")


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
