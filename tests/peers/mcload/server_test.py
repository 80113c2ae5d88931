"""The test load server against simulated boards that speak the board's side
of the protocol on the same codec: connect, loading with repairs, SUS and a
later STR, uploads, the fault knobs, its bounds; then its UDP transport over
real sockets in a network namespace of its own (Establish answered, a frame
carried both ways)."""

import hashlib
import os
import socket
import struct
import subprocess
import sys
import time
import unittest
from collections import deque
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import codec  # noqa: E402
import server  # noqa: E402


class SimBoard:
    """The board's side, answering at once; `lose` leaves out received data
    frames (by frame number, first copy only), `room` bounds a message."""

    def __init__(self, link, name, room=1 << 30, report=None):
        self.link, self.name, self.room = link, name, room
        self.pid = -1
        self.modules = []
        self.current = None
        self.lose = set()
        self.lost = set()
        self.report = report
        self.upload = None
        self.sus = 0
        self.frame_size = link.frame_size

    def reply(self, frame):
        self.link.inbox.append((frame, self.name))

    def receive(self, data):
        f = codec.decode(data)
        if f.type == codec.ICONN:
            for node in f.nodes:
                if self.name.encode() in node.addresses:
                    self.pid = node.id
                    self.reply(codec.other(codec.CONND, self.pid, -1, -1))
        elif f.type == codec.PING and self.pid >= 0:
            self.reply(codec.other(codec.ALIVE, self.pid, -1, -1))
        elif f.type == codec.STR:
            size, frame_size, n, select, listed = f.str_info
            mine = (self.pid in listed) == (select == codec.INCLUDE)
            if not mine or (self.current and self.current[0] == f.msg_no):
                if mine:
                    self.reply(codec.other(codec.RDY, self.pid, f.msg_no, -1))
                return
            if size > self.room:
                self.sus += 1
                self.reply(codec.other(codec.SUS, self.pid, -1, -1))
                return
            self.current = (f.msg_no, size, n, {})
            self.reply(codec.other(codec.RDY, self.pid, f.msg_no, -1))
        elif f.type == codec.DFR and self.current and f.msg_no == self.current[0]:
            if f.fr_no in self.lose and f.fr_no not in self.lost:
                self.lost.add(f.fr_no)
                return
            self.current[3][f.fr_no] = f.data
        elif f.type == codec.ETR and self.current and f.msg_no == self.current[0]:
            msg_no, size, n, got = self.current
            missing = [i for i in range(n) if i not in got]
            if missing:
                self.reply(codec.nak(missing[:(self.frame_size - 32) // 4], msg_no, self.pid))
                return
            if not self.modules or self.modules[-1][0] != msg_no:
                self.modules.append((msg_no, b"".join(got[i] for i in range(n))[:size]))
            self.reply(codec.other(codec.ACK, self.pid, msg_no, -1))
        elif f.type == codec.ETR and self.modules and f.msg_no == self.modules[-1][0]:
            self.reply(codec.other(codec.ACK, self.pid, f.msg_no, -1))
        elif f.type == codec.RDY and self.upload and f.msg_no == 1:
            for i, piece in enumerate(self.upload):
                self.reply(codec.dfr(piece, 1, i, self.pid))
            self.reply(codec.other(codec.ETR, self.pid, 1, -1))
        elif f.type == codec.ACK and self.upload and f.msg_no == 1:
            self.upload = None

    def send_report(self):
        split = self.frame_size - 32
        self.upload = [self.report[i:i + split] for i in range(0, len(self.report), split)]
        self.reply(codec.str_frame([], codec.EXCLUDE, 1, len(self.report), self.frame_size, len(self.upload),
                                   self.pid))


class Link:
    """The server's transport over simulated boards: multicast reaches every
    board, a frame to an address one; `withhold` swallows frames by type."""

    def __init__(self, frame_size=1500):
        self.frame_size = frame_size
        self.inbox = deque()
        self.boards = {}
        self.sent = []
        self.swallow = None

    def send(self, frame, to=None):
        self.sent.append((frame, to))
        if self.swallow and self.swallow(frame):
            return
        for name, board in list(self.boards.items()):
            if to is None or to == name:
                board.receive(frame)

    def recv(self, timeout):
        if self.inbox:
            return self.inbox.popleft()
        time.sleep(min(timeout, 0.01))
        return self.inbox.popleft() if self.inbox else None

    def names(self):
        return {}


def module(size, seed):
    return bytes((i * 7 + seed * 13 + (i >> 8)) & 0xFF for i in range(size))


class LoadServerTest(unittest.TestCase):
    def rig(self, names=("10.0.0.1", "10.0.0.2", "10.0.0.3:7"), modules=(), knobs=None, bound=60.0, decoys=(),
            senders=1, **board):
        link = Link()
        for name in names:
            link.boards[name] = SimBoard(link, name, **board)
        boards = [(name, i + 1) for i, name in enumerate(names)]
        s = server.LoadServer(link, boards, list(modules), knobs, rate=0, bound=bound, decoys=decoys,
                              senders=senders)
        return link, s

    def test_three_boards_load_all_and_include_lists(self):
        m64, m1, m2 = module(64, 1), module(300000, 2), module(100000, 3)
        link, s = self.rig(modules=[("a", m64, codec.EXCLUDE, []), ("b", m1, codec.INCLUDE, [1, 3]),
                                    ("c", m2, codec.EXCLUDE, [])])
        s.run()
        got = {name: [data for _, data in b.modules] for name, b in link.boards.items()}
        self.assertEqual(got["10.0.0.1"], [m64, m1, m2])
        self.assertEqual(got["10.0.0.2"], [m64, m2])
        self.assertEqual(got["10.0.0.3:7"], [m64, m1, m2])
        self.assertEqual(s.connected, {1, 2, 3})
        self.assertEqual(s.stats["repair_frames"], 0)
        iconn = codec.decode(next(f for f, _ in link.sent if codec.decode(f).type == codec.ICONN))
        self.assertEqual([(n.addresses, n.id) for n in iconn.nodes],
                         [([b"10.0.0.1"], 1), ([b"10.0.0.2"], 2), ([b"10.0.0.3:7"], 3)])

    def test_several_senders_send_every_frame_once(self):
        data = module(300000, 5)
        knobs = server.Knobs()
        knobs.duplicate = {(0, 3)}
        link, s = self.rig(modules=[("m", data, codec.EXCLUDE, [])], knobs=knobs, senders=3)
        link.boards["10.0.0.2"].lose = {7, 100}
        s.run()
        self.assertTrue(all(b.modules == [(1, data)] for b in link.boards.values()))
        sent = sorted(codec.decode(f).fr_no for f, _ in link.sent if codec.decode(f).type == codec.DFR)
        frames = -(-len(data) // (1500 - 32))
        self.assertEqual(sent, sorted(list(range(frames)) + [3, 7, 100]))

    def test_iconn_records_split_to_fit_a_frame(self):
        names = tuple(f"00:00:00:00:00:{n:02x}" for n in range(9))
        link, s = self.rig(names=names)
        s.connect()
        iconns = [codec.decode(f) for f, _ in link.sent if codec.decode(f).type == codec.ICONN]
        self.assertEqual([len(f.nodes) for f in iconns], [4, 4, 1])
        self.assertTrue(all(len(f) <= 1500 for f, _ in link.sent))
        self.assertEqual(s.connected, set(range(1, 10)))

    def test_decoys_come_first_and_a_board_taking_one_fails_the_connect(self):
        decoys = [("10.0.0.3", 9), ("10.0.0.3:8", 8)]
        link, s = self.rig(decoys=decoys)
        s.connect()
        iconn = codec.decode(next(f for f, _ in link.sent if codec.decode(f).type == codec.ICONN))
        self.assertEqual([(n.addresses, n.id) for n in iconn.nodes][:3],
                         [([b"10.0.0.3"], 9), ([b"10.0.0.3:8"], 8), ([b"10.0.0.1"], 1)])
        self.assertEqual(s.connected, {1, 2, 3})
        # A board answering to the bare address takes the decoy's record.
        link, s = self.rig(names=("10.0.0.1", "10.0.0.3"), decoys=decoys[:1])
        with self.assertRaisesRegex(server.ServerError, "decoy record of 9"):
            s.connect()

    def test_losses_duplicates_and_reordering_still_give_whole_modules(self):
        data = module(200000, 4)
        knobs = server.Knobs(seed=5)
        knobs.drop_rate, knobs.reorder = 0.05, True
        knobs.duplicate = {(0, 3), (0, 4)}
        knobs.drop = {(0, 0)}
        link, s = self.rig(modules=[("m", data, codec.EXCLUDE, [])], knobs=knobs)
        link.boards["10.0.0.2"].lose = {7, 8, 100}
        s.run()
        for b in link.boards.values():
            self.assertEqual(hashlib.sha256(b.modules[0][1]).digest(), hashlib.sha256(data).digest())
        self.assertGreater(s.stats["repair_frames"], 3)
        self.assertGreater(s.stats["nak"], 0)
        order = [codec.decode(f).fr_no for f, _ in link.sent if codec.decode(f).type == codec.DFR]
        self.assertNotEqual(order[:20], sorted(order[:20]))

    def test_sus_then_a_later_str(self):
        link, s = self.rig(modules=[("m", module(5000, 6), codec.EXCLUDE, [])])
        board = link.boards["10.0.0.1"]
        board.room = 1000
        original = board.receive

        def grow(data):
            original(data)
            if board.sus:
                board.room = 1 << 20
        board.receive = grow
        s.run()
        self.assertEqual(board.sus, 1)
        self.assertEqual(s.stats["sus"], 1)
        self.assertGreaterEqual(s.stats["str"], 2)
        self.assertEqual(board.modules[0][1], module(5000, 6))

    def test_module_too_big_for_the_ring_ends_within_the_bound(self):
        link, s = self.rig(modules=[("big", module(5000, 7), codec.EXCLUDE, [])], room=1000, bound=3)
        with self.assertRaises(server.ServerError):
            s.run()

    def test_withheld_etr_and_lost_answers_are_repeated(self):
        knobs = server.Knobs()
        knobs.withhold_etr = 2
        link, s = self.rig(modules=[("m", module(3000, 8), codec.EXCLUDE, [])], knobs=knobs)
        dropped = {"iconn": 2, "ping": 1}

        def swallow(frame):
            t = codec.decode(frame).type
            key = {codec.ICONN: "iconn", codec.PING: "ping"}.get(t)
            if key and dropped[key]:
                dropped[key] -= 1
                return True
            return False
        link.swallow = swallow
        s.run()
        types = [codec.decode(f).type for f, _ in link.sent]
        self.assertEqual(types.count(codec.ICONN), 3)
        self.assertEqual(types.count(codec.PING), 2)
        self.assertEqual(types.count(codec.ETR), 1)
        self.assertEqual(len(link.boards["10.0.0.1"].modules), 1)

    def test_boards_uploads_are_the_reports(self):
        link, s = self.rig(modules=[("m", module(100, 9), codec.EXCLUDE, [])])
        for i, b in enumerate(link.boards.values()):
            b.report = f"board {i} PASS ".encode() * (200 if i == 1 else 1)
        s.run()
        link.boards["10.0.0.2"].lose = {1}
        for b in link.boards.values():
            b.send_report()
        self.assertTrue(s.collect_reports(3, timeout=10))
        self.assertEqual(s.reports[2], b"board 1 PASS " * 200)
        self.assertEqual(s.reports[1], b"board 0 PASS ")

    def test_a_board_that_reported_counts_as_loaded_when_its_last_ack_is_lost(self):
        link, s = self.rig(names=("10.0.0.1",), modules=[("m", module(3000, 2), codec.EXCLUDE, [])])
        board = link.boards["10.0.0.1"]
        board.report = b"done PASS"
        original = board.reply

        def lose_acks_then_report(frame):
            if codec.decode(frame).type == codec.ACK and not board.upload:
                board.receive = lambda data: None if codec.decode(data).type == codec.ETR else SimBoard.receive(
                    board, data)
                board.send_report()
                return
            original(frame)
        board.reply = lose_acks_then_report
        s.run()
        self.assertEqual(s.reports, {1: b"done PASS"})
        self.assertEqual(board.modules[0][1], module(3000, 2))

    def test_a_complete_upload_is_acknowledged_without_waiting_for_its_etr(self):
        link, s = self.rig(names=("10.0.0.1",), modules=[])
        s.connect()
        board = link.boards["10.0.0.1"]
        board.report = b"done PASS " * 300
        original = board.reply
        board.reply = lambda frame: None if codec.decode(frame).type == codec.ETR else original(frame)
        board.send_report()
        self.assertTrue(s.collect_reports(1, timeout=10))
        end = time.monotonic() + 3 * s.REPEAT_AFTER
        while time.monotonic() < end:
            s.receive(end - time.monotonic())
        self.assertEqual(s.reports, {1: b"done PASS " * 300})
        self.assertIsNone(board.upload)  # the ACK came
        # At once, and again once the board surely sent its ETR.
        acks = [(codec.decode(f).msg_no, to) for f, to in link.sent if codec.decode(f).type == codec.ACK]
        self.assertEqual(acks, [(1, "10.0.0.1")] * 2)

    def test_a_board_whose_discn_was_lost_goes_quiet(self):
        link, s = self.rig(names=("10.0.0.1", "10.0.0.2"), modules=[])
        s.connect()
        for b in link.boards.values():
            b.report = b"done PASS"
            b.send_report()
        self.assertTrue(s.collect_reports(2, timeout=10))
        # Board 1 left (its DISCN lost): it answers nothing more; board 2 stays connected.
        link.boards["10.0.0.1"].receive = lambda data: None
        quiet, there = s.finish(timeout=1.0)
        self.assertEqual((quiet, there), ({1}, {2}))
        acks = [to for f, to in link.sent if codec.decode(f).type == codec.ACK]
        self.assertGreater(acks.count("10.0.0.2"), acks.count("10.0.0.1"))  # the report's ACK again on ALIVE

    def test_pacer_reaches_its_rate_in_batches(self):
        clock, sleeps = [100.0], []

        def sleep(seconds):
            sleeps.append(seconds)
            clock[0] += seconds
        with mock.patch.object(server.time, "monotonic", lambda: clock[0]), \
                mock.patch.object(server.time, "sleep", sleep):
            pacer = server.Pacer(20e6)
            for _ in range(1000):
                pacer.pace(8000)
                clock[0] += 20e-6  # the send itself
        self.assertAlmostEqual(clock[0] - 100.0, 1000 * 8000 / 20e6, delta=0.002)
        self.assertLess(len(sleeps), 600)

    def test_silent_board_and_malformed_frames_are_bounded(self):
        link, s = self.rig(names=("10.0.0.1",), modules=[], bound=2)
        link.boards["10.0.0.1"].receive = lambda data: link.inbox.append((b"\0" * 12, "x"))
        with self.assertRaises(server.ServerError):
            s.run()

    def test_late_iconn_and_malformed_str_knobs(self):
        knobs = server.Knobs()
        knobs.late_iconn = True
        link, s = self.rig(names=("10.0.0.1",), modules=[("m", module(10, 1), codec.EXCLUDE, [])], knobs=knobs)
        s.run()
        self.assertEqual(codec.decode(link.sent[-1][0]).type, codec.ICONN)
        for kind, check in (("short", lambda f: f.str_info[1] == 32), ("count", lambda f: f.str_info[2] == 2)):
            knobs = server.Knobs()
            knobs.bad_str = kind
            link, s = self.rig(names=("10.0.0.1",), modules=[("m", module(10, 1), codec.EXCLUDE, [])], knobs=knobs)
            s.connect()
            link.boards["10.0.0.1"].receive = lambda data: None
            s.deadline = time.monotonic() + 1
            with self.assertRaises(server.ServerError):
                s.load(0, rounds=2, wait=0.05)
            strs = [codec.decode(f) for f, _ in link.sent if codec.decode(f).type == codec.STR]
            self.assertTrue(strs and all(check(f) for f in strs), kind)

    def test_a_cued_late_iconn_waits_for_its_line_within_the_bound(self):
        read, write = os.pipe()
        with os.fdopen(read) as cue, os.fdopen(write, "w") as writer:
            for line in ("", "iconn\n"):
                knobs = server.Knobs()
                knobs.late_iconn, knobs.iconn_cue = True, cue
                link, s = self.rig(names=("10.0.0.1",), modules=[("m", module(10, 1), codec.EXCLUDE, [])],
                                   knobs=knobs, bound=1.5)
                writer.write(line)
                writer.flush()
                if not line:
                    with self.assertRaises(server.ServerError):
                        s.run()
                    iconns = [f for f, _ in link.sent if codec.decode(f).type == codec.ICONN]
                    self.assertEqual(len(iconns), 1, "only the connecting ICONN without the line")
                else:
                    s.run()
                    self.assertEqual(codec.decode(link.sent[-1][0]).type, codec.ICONN)

    def test_command_line_manifest_and_targets(self):
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "mod.bin")
            with open(path, "wb") as f:
                f.write(b"abc")
            name, data, select, listed = server.parse_module(path + "@include:1,3")
            self.assertEqual((name, data, select, listed), ("mod.bin", b"abc", codec.INCLUDE, [1, 3]))
            self.assertEqual(server.parse_module(path)[2:], (codec.EXCLUDE, []))
            self.assertEqual(server.manifest([(name, data, select, listed)]),
                             [{"name": "mod.bin", "size": 3, "sha256": hashlib.sha256(b"abc").hexdigest()}])
        name, text, select, listed = server.manifest_module(
            [("a", b"x" * 64, codec.EXCLUDE, []), ("b", b"", codec.INCLUDE, [1, 3]), ("c", b"y", codec.EXCLUDE, [2])],
            ["udp"])
        self.assertEqual((name, select, listed), ("manifest", codec.EXCLUDE, []))
        self.assertEqual(text.decode().splitlines(), [
            "mcload-manifest 3 udp",
            f"a 64 {hashlib.sha256(b'x' * 64).hexdigest()} all",
            f"b 0 {hashlib.sha256(b'').hexdigest()} include:1,3",
            f"c 1 {hashlib.sha256(b'y').hexdigest()} exclude:2"])
        self.assertEqual(server.parse_board("10.0.0.3:7=3"), ("10.0.0.3:7", 3))
        self.assertEqual(server.parse_board("00:a0:12:34:56:78=2"), ("00:a0:12:34:56:78", 2))

    def test_frame_size_outside_the_transports_range_is_refused(self):
        for transport, size in (("udp", "8001"), ("ether", "1501"), ("udp", "32"), ("ether", "-1")):
            with mock.patch("sys.stderr"), self.assertRaises(SystemExit) as ended:
                server.main(["--transport", transport, "--interface", "none", "--board", "a=1",
                             "--frame-size", size])
            self.assertEqual(ended.exception.code, 2, (transport, size))

    def test_a_chosen_frame_size_cuts_the_module_and_is_named_in_the_str(self):
        data = module(10000, 8)
        link, s = self.rig(names=("10.0.0.1",), modules=[("m", data, codec.EXCLUDE, [])])
        s.frame_size = 1472
        s.run()
        self.assertEqual(link.boards["10.0.0.1"].modules, [(1, data)])
        start = codec.decode(next(f for f, _ in link.sent if codec.decode(f).type == codec.STR))
        self.assertEqual(start.str_info[1:3], (1472, -(-len(data) // (1472 - 32))))
        self.assertTrue(all(len(f) <= 1472 for f, _ in link.sent if codec.decode(f).type == codec.DFR))


NETNS_BOARD = r"""
import socket, struct, sys
sys.path.insert(0, sys.argv[1])
import codec
hb = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
hb.bind(("127.0.0.1", 0))
hb.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
sd = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sd.bind(("127.0.0.1", 5012))
hb.settimeout(1)
sd.settimeout(20)
est = codec.ConnectMessage(codec.ESTABLISH, 5012, "127.0.0.1", answer_port=hb.getsockname()[1],
                           answer_address="127.0.0.1", string_id=b"127.0.0.1:7")
# Establish again each second until the server (started beside this board) answers.
while True:
    hb.sendto(est.encode(), ("225.0.0.2", 5011))
    try:
        ack = codec.ConnectMessage.decode(hb.recv(100))
        break
    except socket.timeout:
        pass
mc = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
mc.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
mc.bind((ack.multicast_address, ack.multicast_port))
mc.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
              socket.inet_aton(ack.multicast_address) + socket.inet_aton("127.0.0.1"))
mc.settimeout(20)
print("ack", ack.opcode, ack.multicast_address, ack.multicast_port, flush=True)
frame, source = mc.recvfrom(9000)
print("frame", codec.decode(frame).name, len(frame), flush=True)
sd.sendto(codec.other(codec.CONND, 7, -1, -1), source)
"""

NETNS_SERVER = r"""
import sys, time
sys.path.insert(0, sys.argv[1])
import codec, server
t = server.UdpTransport("127.0.0.1", "239.9.9.9", 5300)
print("ready", flush=True)
end = time.monotonic() + 20
while "127.0.0.1:7" not in t.names() and time.monotonic() < end:
    t.recv(0.2)
print("board", t.names(), flush=True)
# The board joins the group only after it has the ACK: repeat the frame until it answers.
got = None
while got is None and time.monotonic() < end + 20:
    t.send(codec.dfr(b"x" * 7968, 1, 0, 1000))
    got = t.recv(0.5)
print("answer", codec.decode(got[0]).name, got[1][0], flush=True)
"""


class UdpTransportTest(unittest.TestCase):
    def test_establish_ack_and_frames_over_real_sockets(self):
        if os.geteuid() != 0:
            self.skipTest("needs root for a network namespace")
        here = os.path.dirname(os.path.abspath(__file__))
        script = ("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && "
                  f"{{ {sys.executable} -c \"$SERVER\" {here} & }} && "
                  f"{sys.executable} -c \"$BOARD\" {here}; wait")
        run = subprocess.run(["unshare", "-n", "sh", "-c", script], capture_output=True, text=True, timeout=60,
                             env=dict(os.environ, SERVER=NETNS_SERVER, BOARD=NETNS_BOARD))
        out = run.stdout
        self.assertIn("ack 15 239.9.9.9 5300", out, run.stderr)
        self.assertIn("board {'127.0.0.1:7': ('127.0.0.1', 5012)}", out)
        self.assertIn("frame DFR 8000", out)
        self.assertIn("answer CONND 127.0.0.1", out)


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.skipped else 0)  # a part that could not run here is not a pass
