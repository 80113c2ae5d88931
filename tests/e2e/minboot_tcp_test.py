"""minboot's TCP segment engine (hosted_minboot) against Linux in a network
namespace: Linux's sockets connect to a listening socket on the board,
send data and close their side; tshark watches the segments on the tap."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.hosted_prom import HostedProm  # noqa: E402
from harness.netns import READY_TIMEOUT, Namespace, skip_unless_possible, unique_name  # noqa: E402
from harness.waits import wait_for  # noqa: E402

HOSTED_MINBOOT = os.environ["HOSTED_MINBOOT"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
PYTHON = "/usr/bin/python3"
BOARD_MAC = "02:00:00:00:00:01"
BOARD = "10.9.0.2"
LINUX = "10.9.0.1"
MASK = "255.255.255.0"
FIELDS = ["ip.src", "tcp.srcport", "tcp.dstport", "tcp.flags", "tcp.len", "tcp.hdr_len", "tcp.window_size_value",
          "tcp.options.mss_val", "frame.time_relative"]

# Connects to each port given, non-blocking, sends the data given (if any)
# once connected, shuts the sending side and keeps the sockets open a while.
CLIENT = """
import socket, sys, time
port, count, data = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3].encode()
socks = []
for _ in range(count):
    s = socket.socket()
    s.setblocking(False)
    s.connect_ex(("%s", port))
    socks.append(s)
time.sleep(1)
for s in socks:
    try:
        s.getpeername()
    except OSError:
        print("not connected")
        continue
    if data:
        s.send(data)
        time.sleep(0.5)
        s.shutdown(socket.SHUT_WR)
    print("connected")
time.sleep(1)
""" % BOARD


def log(name):
    return os.path.join(LOGS, f"minboot-tcp-{name}.log")


class Segment:
    def __init__(self, line):
        parts = line.split("\t")
        self.src, self.sport, self.dport = parts[0], int(parts[1]), int(parts[2])
        self.flags = int(parts[3], 16)
        self.length, self.header, self.window = int(parts[4]), int(parts[5]), int(parts[6])
        self.mss = int(parts[7]) if parts[7] else None
        self.time = float(parts[8])


class LinuxClients(unittest.TestCase):
    """The board's eth0 on tap0 (10.9.0.2), Linux at 10.9.0.1/24 on the tap."""

    def setUp(self):
        self.ns = Namespace(unique_name("mbtcp"))
        self.addCleanup(self.ns.remove)
        self.ns.add_tap("tap0", address=f"{LINUX}/24")
        name = self.id().rsplit(".", 1)[-1]
        self.capture = self.ns.capture("tap0", "tcp", FIELDS, log(f"{name}-tshark"))
        self.board = HostedProm(self.ns, HOSTED_MINBOOT,
                                ["--tap", f"tap0,{BOARD_MAC}", "--promdb", "bp_interfaces="], log(name))
        self.board.ok("ifup", "eth0", BOARD, MASK)

    def clients(self, port, count, data=""):
        return self.ns.run([PYTHON, "-c", CLIENT, str(port), str(count), data], timeout=READY_TIMEOUT)

    def segments(self):
        return [Segment(line) for line in self.capture.output().splitlines() if line.count("\t") == len(FIELDS) - 1]

    def queue(self, listener):
        _, lines = self.board.ok("tcpqueue", listener)
        events = int(lines[0].split()[1])
        return events, [line.split() for line in lines[1:]]

    def test_a_linux_client_connects_sends_and_closes(self):
        _, _ = self.board.ok("listen", 80, 5)
        listener = 1  # the control's raw socket is 0
        out = self.clients(80, 1, "hello minboot")
        self.assertIn("connected", out.stdout, out.stdout + out.stderr)

        # Its FIN moves the connection to CLOSE_WAIT (8) with the data queued.
        def closed():
            events, entries = self.queue(listener)
            return entries and entries[0][0] == "8" and (events, entries)
        events, entries = wait_for("the connection in CLOSE_WAIT", closed, READY_TIMEOUT, self.board.console)
        self.assertEqual(events, 1, "the listener hears of the connection once")
        self.assertEqual(entries[0][2:], ["13", b"hello minboot".hex()])

        segs = self.segments()
        synack = [s for s in segs if s.src == BOARD and s.flags == 0x012]
        self.assertEqual(len(synack), 1, [vars(s) for s in segs])
        self.assertEqual(synack[0].mss, 1460)
        self.assertEqual(synack[0].header, 24)
        self.assertLessEqual(synack[0].window, 8142)
        # The data is acknowledged at once, not after the 3 s delay.
        data = next(s for s in segs if s.src == LINUX and s.length > 0)
        ack = next(s for s in segs if s.src == BOARD and s.time > data.time and s.flags & 0x010)
        self.assertLess(ack.time - data.time, 1.0)
        stats = dict(line.split() for line in self.board.ok("tcpstats")[1])
        self.assertEqual(stats["TcpCurrEstab"], "0")

    def test_a_syn_to_a_closed_port_gets_a_reset_with_ack(self):
        out = self.ns.run([PYTHON, "-c", f"""
import socket
try:
    socket.create_connection(("{BOARD}", 81), timeout=30)
    print("connected")
except ConnectionRefusedError:
    print("refused")
"""], timeout=READY_TIMEOUT)
        self.assertEqual(out.stdout.strip(), "refused", out.stderr)
        resets = wait_for("the reset", lambda: [s for s in self.segments() if s.src == BOARD and s.flags & 0x004],
                          READY_TIMEOUT, self.capture.output)
        self.assertEqual(resets[0].flags, 0x014)

    def test_the_backlog_takes_one_more_request_than_its_limit(self):
        self.board.ok("listen", 82, 1)
        listener = 1
        out = self.clients(82, 3)
        self.assertEqual(out.stdout.split(), ["connected", "connected", "not", "connected"], out.stdout)
        wait_for("the refusal", lambda: "tcp_conn_req: to many syns in backlog" in self.board.console(),
                 READY_TIMEOUT, self.board.console)
        _, entries = self.queue(listener)
        self.assertEqual(len(entries), 2)
        # Both were established (1); the client's exit has closed them since (8).
        self.assertTrue(all(e[0] in ("1", "8") for e in entries), entries)


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
