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


# Segments built with scapy from 10.9.0.1 (Linux's own resets are dropped by
# nft, so the peer is the script alone); prints what came back as JSON.
PROBES = """
import json
import time
from scapy.all import ICMP, IP, TCP, AsyncSniffer, IPerror, TCPerror, Raw, conf, send, sr1
conf.verb = 0
B = "%s"
out = {}

def ask(segment, timeout=3):
    return sr1(IP(dst=B) / segment, timeout=timeout, iface="tap0")

def fields(r):
    if r is None or TCP not in r:
        return None
    t = r[TCP]
    return {"flags": int(t.flags), "seq": t.seq, "ack": t.ack, "window": t.window,
            "mss": dict(t.options).get("MSS")}

out["ack_to_closed"] = fields(ask(TCP(sport=50000, dport=81, flags="A", seq=5, ack=777)))
out["syn_no_mss"] = fields(ask(TCP(sport=50001, dport=80, flags="S", seq=100)))
out["syn_mss_0"] = fields(ask(TCP(sport=50002, dport=80, flags="S", seq=100, options=[("MSS", 0)])))

# A connection; segments 3, 2 and 1 of 100 bytes each, out of order.
sa = ask(TCP(sport=50003, dport=80, flags="S", seq=1000, options=[("MSS", 1460)]))
ours = sa[TCP].seq + 1
send(IP(dst=B) / TCP(sport=50003, dport=80, flags="A", seq=1001, ack=ours), iface="tap0")
# What the board sends to port 50003 while the segments go out.
def replies(*segments):
    sniffer = AsyncSniffer(iface="tap0", filter="tcp and src host %s and dst port 50003")
    sniffer.start()
    time.sleep(0.5)
    for segment in segments:
        send(IP(dst=B) / segment, iface="tap0")
        time.sleep(0.5)
    sniffer.stop()
    return [fields(p) for p in sniffer.results]

out["out_of_order"] = replies(*[TCP(sport=50003, dport=80, flags="A", seq=1001 + (n - 1) * 100, ack=ours)
                                / Raw(bytes([n]) * 100) for n in (3, 2, 1)])

# Dropped before anything else: a bad checksum, offsets 4 and 15 on a bare header.
out["dropped"] = replies(TCP(sport=50003, dport=80, flags="A", seq=1301, ack=ours, chksum=0x1234) / Raw(b"x" * 10),
                         TCP(sport=50003, dport=80, flags="A", seq=1301, ack=ours, dataofs=4),
                         TCP(sport=50003, dport=80, flags="A", seq=1301, ack=ours, dataofs=15))

# A SYN inside the window resets the connection.
out["syn_in_window"] = fields(ask(TCP(sport=50003, dport=80, flags="S", seq=1301)))

# ICMP port unreachable about a connection being opened (SYN_RECV): a
# guessed sequence number is ignored, the one in flight closes it.
sa = ask(TCP(sport=50004, dport=80, flags="S", seq=100))
iss = sa[TCP].seq
def unreachable(seq):
    send(IP(dst=B) / ICMP(type=3, code=3) / IPerror(src=B, dst="%s") / TCPerror(sport=80, dport=50004, seq=seq),
         iface="tap0")
unreachable((iss + 100000) %% (1 << 32))
out["icmp_iss"] = iss
print(json.dumps(out))
""" % (BOARD, BOARD, LINUX)


class ScapyTable(unittest.TestCase):
    """Segments built with scapy against a listener on port 80."""

    def setUp(self):
        self.ns = Namespace(unique_name("mbtcps"))
        self.addCleanup(self.ns.remove)
        self.ns.add_tap("tap0", address=f"{LINUX}/24")
        for rule in (["add", "table", "inet", "probe"],
                     ["add", "chain", "inet", "probe", "out", "{ type filter hook output priority 0 ; }"],
                     ["add", "rule", "inet", "probe", "out", "tcp", "flags", "rst", "drop"]):
            self.ns.run(["nft", *rule], check=True)
        self.board = HostedProm(self.ns, HOSTED_MINBOOT,
                                ["--tap", f"tap0,{BOARD_MAC}", "--promdb", "bp_interfaces="], log("scapy"))
        self.board.ok("ifup", "eth0", BOARD, MASK)
        self.board.ok("listen", 80, 10)

    def test_the_table(self):
        import json
        run = self.ns.run([PYTHON, "-c", PROBES], timeout=READY_TIMEOUT)
        self.assertEqual(run.returncode, 0, run.stderr)
        out = json.loads(run.stdout.strip().splitlines()[-1])
        # A reset without ACK, its sequence number the segment's acknowledgement.
        self.assertEqual(out["ack_to_closed"]["flags"], 0x04)
        self.assertEqual(out["ack_to_closed"]["seq"], 777)
        self.assertEqual(out["syn_no_mss"]["flags"], 0x12)
        self.assertEqual(out["syn_no_mss"]["mss"], 536)
        self.assertEqual(out["syn_mss_0"]["mss"], 64)
        self.assertLessEqual(out["syn_no_mss"]["window"], 8142)
        self.assertEqual([r["ack"] for r in out["out_of_order"]], [1001, 1001, 1301])
        self.assertEqual(out["dropped"], [])
        self.assertIn("th: ", self.board.console())
        self.assertIn("len: 30", self.board.console())
        self.assertEqual(out["syn_in_window"]["flags"] & 0x04, 0x04)

        _, entries = self.board.ok("tcpqueue", 1)
        states = {e.split()[1]: e.split()[0] for e in entries[1:]}
        self.assertEqual(states["50003"], "7", "the SYN in the window closed it")
        self.assertEqual(states["50004"], "3", "a guessed ICMP error leaves it opening")
        iss = out["icmp_iss"]
        self.ns.run([PYTHON, "-c", f"""
from scapy.all import ICMP, IP, IPerror, TCPerror, conf, send
conf.verb = 0
send(IP(dst="{BOARD}") / ICMP(type=3, code=3) / IPerror(src="{BOARD}", dst="{LINUX}")
     / TCPerror(sport=80, dport=50004, seq={iss}), iface="tap0")
"""], check=True)

        def closed():
            _, lines = self.board.ok("tcpqueue", 1)
            return any(line.split()[:2] == ["7", "50004"] for line in lines[1:])
        wait_for("the opening connection closed by the ICMP error", closed, READY_TIMEOUT, self.board.console)


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
