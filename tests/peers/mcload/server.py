"""The test load server of the multicast loading protocol.

It connects a set of boards, loads modules into them by reliable multicast and
collects what they upload, over UDP (the boards announce themselves with an
Establish to 225.0.0.2:5011 and learn the data group from the EstablishAck) or
over raw Ethernet frames of type 0x0809 (group 01:00:5B:00:00:37; the boards'
hardware addresses are given).

One run: wait for the boards (UDP: their Establish), ICONN naming them with
their processor identities until each answered CONND, PING until each answered
ALIVE, then per module a STR (to all, or Include/Exclude lists), the data
frames paced, ETR, repairs of what the NAKs list, until every addressed board
acknowledged. A board that answers SUS gets a later STR. Every board's own
messages (STR from the board) are answered RDY, collected and acknowledged;
they are the boards' reports. Every loop is bounded by a round count or a
deadline.

Knobs (fault tests): drop, duplicate or withhold chosen frames of the first
send, reorder the data frames, send a late ICONN (at once after the reports,
or when a line comes on standard input), announce malformed sizes, name
decoys (node records ahead of the boards' that no board may take).

With --client the first module is a manifest for the boards' test client
("mcload-manifest N [udp] [stay]", then "name size sha256 targets" a line).

Command line:
    server.py --transport udp --interface ADDR --board TEXT=ID ... --module FILE ...
    server.py --transport ether --interface IFNAME --board MAC=ID ... --module FILE ...
It prints "ready", one "connected ID" per board, "loaded NAME" per module,
"report ID TEXT" per upload, and at the end a JSON summary line
("summary {...}": repair frames, rounds, bytes sent). Exit status 0 when every
module reached every addressed board and every report came, else 1.
"""

import argparse
import hashlib
import json
import os
import random
import select
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import codec  # noqa: E402

ESTABLISH_GROUP, ESTABLISH_PORT = "225.0.0.2", 5011
ETHER_TYPE = 0x0809
ETHER_GROUP = bytes.fromhex("01005b000037")
SERVER_ID = 1000
UDP_FRAME, ETHER_FRAME = 8000, 1500


class ServerError(RuntimeError):
    pass


# ----------------------------------------------------------------------------
# Transports: send(frame, to=None) (None: the group), recv(timeout) ->
# (frame, source) or None, names() -> {board text: address the server sends to}.

class UdpTransport:
    """Frames over UDP: answers every Establish with an EstablishAck naming the
    data group, sends to the group from one data socket, takes answers there."""

    frame_size = UDP_FRAME
    announces = True  # boards announce themselves with an Establish

    def __init__(self, address, group="239.1.2.3", port=5200, ack_address=None):
        self.address = address
        self.group = group
        self.port = port
        self.boards = {}  # StringId -> (address, data port)
        self.establishes = []
        self.listen = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.listen.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listen.bind((ESTABLISH_GROUP, ESTABLISH_PORT))
        mreq = socket.inet_aton(ESTABLISH_GROUP) + socket.inet_aton(address)
        self.listen.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
        self.data = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.data.bind((address, 0))
        self.data.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
        self.data.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
        self.data.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
        self.data.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
        self.data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.ack = codec.ConnectMessage(codec.ESTABLISH_ACK, self.data.getsockname()[1], address, port, group)

    def send(self, frame, to=None):
        self.data.sendto(frame, to or (self.group, self.port))

    def _establish(self, data, source):
        try:
            message = codec.ConnectMessage.decode(data)
        except ValueError:
            return
        if message.opcode != codec.ESTABLISH:
            return
        self.establishes.append((time.monotonic(), message))
        text = message.string_id.decode(errors="replace")
        self.boards[text] = (message.single_address, message.single_port)
        # Twice: a lost EstablishAck would cost the board's 3 s until its next Establish.
        for _ in range(2):
            self.data.sendto(self.ack.encode(), (message.answer_address, message.answer_port))

    def recv(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            left = max(0.0, deadline - time.monotonic())
            ready, _, _ = select.select([self.listen, self.data], [], [], left)
            if self.listen in ready:
                self._establish(*self.listen.recvfrom(2048))
            if self.data in ready:
                return self.data.recvfrom(65536)
            if not ready:
                return None

    def names(self):
        return dict(self.boards)

    def close(self):
        self.listen.close()
        self.data.close()


class EtherTransport:
    """Frames of type 0x0809 on one Linux interface (AF_PACKET)."""

    frame_size = ETHER_FRAME

    def __init__(self, interface):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETHER_TYPE))
        self.sock.bind((interface, ETHER_TYPE))
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        self.mac = self.sock.getsockname()[4][:6]

    def send(self, frame, to=None):
        head = (to or ETHER_GROUP) + self.mac + struct.pack(">H", ETHER_TYPE)
        self.sock.send((head + frame).ljust(60, b"\0"))

    def recv(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            left = max(0.0, deadline - time.monotonic())
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                return None
            packet = self.sock.recv(2048)
            if len(packet) >= 14 + codec.HEADER_SIZE and packet[6:12] != self.mac:
                return packet[14:], packet[6:12]

    def names(self):
        return {}

    def close(self):
        self.sock.close()


def mac_text(mac):
    return ":".join(f"{b:02x}" for b in mac).encode()


# ----------------------------------------------------------------------------

class Knobs:
    """Faults the server puts into its own sends (first sends only, so repairs
    and repeats can make them good; withheld frames stay away until a NAK)."""

    def __init__(self, seed=1):
        self.random = random.Random(seed)
        self.drop = set()       # (module index, frame number) left out of the first send
        self.drop_rate = 0.0    # share of data frames left out of the first send
        self.duplicate = set()  # (module index, frame number) sent twice
        self.reorder = False    # data frames of the first send in shuffled order
        self.withhold_etr = 0   # the first N ETRs of each module are not sent
        self.late_iconn = False # an ICONN after the boards are connected
        self.iconn_cue = None   # a stream: the late ICONN waits for a line on it
        self.bad_str = None     # "short": STR with a frame size of 32; "count": a wrong frame count

    def dropped(self, module, frame):
        return (module, frame) in self.drop or (self.drop_rate and self.random.random() < self.drop_rate)


class Pacer:
    """A token bucket: data frames leave at `rate` bytes per second on
    average, at most `burst` seconds' worth at once after a pause; the server
    sleeps only when it is more than `slack` seconds ahead, so frames go in
    batches between sleeps and the rate holds however coarse the sleeps are."""

    def __init__(self, rate, burst=0.001, slack=0.0005):
        self.rate, self.burst, self.slack = rate, burst, slack
        self.due = 0.0

    def pace(self, size):
        if not self.rate:
            return
        now = time.monotonic()
        self.due = max(self.due, now - self.burst) + size / self.rate
        if self.due - now > self.slack:
            time.sleep(self.due - now)


class Phases:
    """When the run's steps happened (monotonic seconds), and the phases they
    make: connect (from the time every board had sent its first frame, by
    UDP its first Establish, to every board alive), data (the first data
    frame to the last module acknowledged), of which repairs (each module's
    first ETR to its last ACK), and reports (to every report and DISCN or
    silence)."""

    def __init__(self):
        self.first_seen = {}  # board (its text or id) -> its first frame
        self.first_contact = None  # every board has been heard
        self.connected = None
        self.data_start = None
        self.loaded = None
        self.repairs = 0.0
        self.end = None
        self.modules = []  # per module: seconds to every RDY, of the first send, of the repairs

    def contact(self, board, at=None):
        self.first_seen.setdefault(board, time.monotonic() if at is None else at)

    def all_heard(self, boards):
        if self.first_contact is None and boards and set(boards) <= set(self.first_seen):
            self.first_contact = max(self.first_seen[b] for b in boards)

    def data_frame(self):
        if self.data_start is None:
            self.data_start = time.monotonic()

    def seconds(self):
        def span(a, b):
            return round(b - a, 3) if a is not None and b is not None else None
        return {"connect": span(self.first_contact, self.connected), "data": span(self.data_start, self.loaded),
                "repairs": round(self.repairs, 3), "reports": span(self.loaded, self.end),
                "whole": span(self.first_contact, self.end), "modules": self.modules}


class LoadServer:
    # Answers to a board's upload that are sent again this much later: the
    # RDY until the first data frame comes (a lost RDY would wait for the
    # board's 5 s re-send of its STR), and the ACK of a complete upload once
    # (the first can come before the board's ETR left, and the board takes an
    # ACK only after its ETR; the second answers a lost ETR).
    REPEAT_AFTER = 0.05
    RDY_REPEATS = 20
    QUIET_PINGS = 3
    ANSWER_WAIT_MIN = 0.02
    # Fewer data frames than this (a repair, as a rule) go out from the
    # calling thread: starting the sending threads takes longer on a busy
    # machine than sending them.
    THREADED_MIN = 256

    def __init__(self, transport, boards, modules, knobs=None, rate=20e6, log=None, bound=120.0, decoys=(),
                 senders=1, trace=None):
        """boards: [(address text, processor id)]; modules: [(name, bytes, select, list)];
        decoys: [(address text, processor id)] that every ICONN names first and
        no board may answer to."""
        self.t = transport
        self.boards = boards
        self.decoys = list(decoys)
        self.modules = modules
        self.knobs = knobs or Knobs()
        self.senders = senders
        self.trace = trace  # a text file, or None
        self.started = time.monotonic()
        self.pacer = Pacer(rate)  # sends from this thread
        self.pacers = [Pacer(rate / senders) for _ in range(senders)]
        self.phases = Phases()
        self.repeats = {}       # board id -> [frame, when to send it again, where, times left]
        self.answer_time = 0.0  # seconds a board takes to answer a STR or ETR (see answered)
        self.log = log or (lambda text: None)
        self.deadline = time.monotonic() + bound
        self.frame_size = transport.frame_size
        self.msg_no = 0
        self.reports = {}
        self.uploads = {}       # board id -> (msg no, size, frames, received{})
        self.addresses = {}     # board id -> where its frames came from
        self.stats = {"data_frames": 0, "repair_frames": 0, "rounds": 0, "bytes": 0, "str": 0, "sus": 0, "nak": 0}
        self.connected = set()
        self.alive = set()
        self.disconnected = set()

    # -- plumbing -------------------------------------------------------------
    def left(self):
        left = self.deadline - time.monotonic()
        if left <= 0:
            raise ServerError("time bound reached")
        return left

    def send(self, frame, to=None):
        self.stats["bytes"] += len(frame)
        self.t.send(frame, to)
        self.traced(">", frame, to)

    def traced(self, direction, data, peer):
        """With a trace file: one line per frame but data frames (seconds
        since the start, > sent or < received, type, source id, message and
        frame number, peer)."""
        if not self.trace:
            return
        frame = codec.decode(data)
        if frame.type != codec.DFR:
            self.trace.write(f"{time.monotonic() - self.started:.3f} {direction} {frame.name} {frame.source_id} "
                             f"{frame.msg_no} {frame.fr_no} {peer}\n")

    def send_data(self, frames):
        """Data frames, paced; with more than one sender and at least
        THREADED_MIN frames, from that many threads at once, each sending its
        share in order at its share of the rate (the kernel's work for a
        frame, from the bridge to the boards' taps, then runs on as many
        processors)."""
        if not frames:
            return
        self.phases.data_frame()
        self.stats["bytes"] += sum(map(len, frames))
        def share(part, pacer):
            for frame in part:
                self.t.send(frame)
                pacer.pace(len(frame))
        if self.senders == 1 or len(frames) < self.THREADED_MIN:
            share(frames, self.pacer)
            return
        threads = [threading.Thread(target=share, args=(frames[n::self.senders], pacer))
                   for n, pacer in enumerate(self.pacers)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    def repeat(self, pid, frame, to, times):
        """Sends `frame` to the board now and `times` more times, REPEAT_AFTER
        apart, unless its next answer cancels them (self.repeats.pop)."""
        self.send(frame, to)
        if times:
            self.repeats[pid] = [frame, time.monotonic() + self.REPEAT_AFTER, to, times]
        else:
            self.repeats.pop(pid, None)

    def send_repeats(self):
        now = time.monotonic()
        for pid, entry in list(self.repeats.items()):
            frame, due, to, left = entry
            if due <= now:
                self.send(frame, to)
                if left > 1:
                    entry[1], entry[3] = now + self.REPEAT_AFTER, left - 1
                else:
                    del self.repeats[pid]

    def receive(self, timeout):
        """One frame from a board, or None (also early, when a repeat is due);
        uploads and stray frames are served here."""
        self.send_repeats()
        wait = min(timeout, self.left())
        if self.repeats:
            wait = max(0.0, min(wait, min(entry[1] for entry in self.repeats.values()) - time.monotonic()))
        got = self.t.recv(wait)
        self.send_repeats()
        if not got:
            return None
        data, source = got
        try:
            frame = codec.decode(data)
        except codec.FrameError:
            self.log(f"malformed frame from {source}")
            return None
        self.traced("<", data, source)
        if frame.source_id in self.connected or frame.type == codec.CONND:
            self.addresses[frame.source_id] = source
        if frame.type == codec.CONND:
            self.phases.contact(frame.source_id)
        if frame.type == codec.DISCN:
            self.disconnected.add(frame.source_id)
        if self.serve_upload(frame):
            return None
        return frame

    # -- uploads: the boards' own messages -------------------------------------
    def serve_upload(self, frame):
        to = self.addresses.get(frame.source_id)
        if frame.type == codec.STR:
            size, frame_size, n, _select, _list = frame.str_info
            upload = self.uploads.get(frame.source_id)
            if not upload or upload[0] != frame.msg_no:
                self.uploads[frame.source_id] = (frame.msg_no, size, n, frame_size, {})
            # A new message also cancels the old one's ACK, which must not answer it.
            self.repeat(frame.source_id, codec.other(codec.RDY, SERVER_ID, frame.msg_no, -1), to, self.RDY_REPEATS)
            return True
        if frame.type == codec.DFR:
            upload = self.uploads.get(frame.source_id)
            if upload and upload[0] == frame.msg_no and 0 <= frame.fr_no < upload[2] \
                    and frame.fr_no not in upload[4]:
                self.repeats.pop(frame.source_id, None)
                upload[4][frame.fr_no] = frame.data
                if len(upload[4]) == upload[2]:
                    self.upload_complete(frame.source_id, upload, to, early=True)
            return True
        if frame.type == codec.ETR:
            upload = self.uploads.get(frame.source_id)
            if not upload or upload[0] != frame.msg_no:
                return True
            msg_no, size, n, frame_size, got = upload
            missing = [i for i in range(n) if i not in got]
            self.repeats.pop(frame.source_id, None)
            if missing:
                fit = (frame_size - codec.HEADER_SIZE) // 4
                self.send(codec.nak(missing[:fit], msg_no, SERVER_ID), to)
            else:
                self.upload_complete(frame.source_id, upload, to)
            return True
        return False

    def upload_complete(self, pid, upload, to, early=False):
        """ACK for a board's message with every frame in (`early`: before its
        ETR, so once more later); the first message is the board's report."""
        msg_no, size, n, _frame_size, got = upload
        self.repeat(pid, codec.other(codec.ACK, SERVER_ID, msg_no, -1), to, 1 if early else 0)
        if pid not in self.reports:
            data = b"".join(got[i] for i in range(n))[:size]
            self.reports[pid] = data
            self.log(f"report {pid} {data.decode(errors='replace').strip()}")

    # -- connect ---------------------------------------------------------------
    def wait_for_boards(self, timeout=60.0):
        """UDP: until every board text came in an Establish."""
        if not getattr(self.t, "announces", False):
            return
        end = time.monotonic() + timeout
        wanted = {text for text, _ in self.boards}
        while not wanted <= set(self.t.names()):
            if time.monotonic() > end:
                raise ServerError(f"no Establish from {sorted(wanted - set(self.t.names()))}")
            self.receive(0.2)

    def node_records(self):
        return [codec.NodeId([text.encode() if isinstance(text, str) else text], id=pid)
                for text, pid in self.decoys + self.boards]

    def iconns(self):
        """ICONN frames naming every board, as many records in each as one frame holds."""
        nodes = self.node_records()
        per_frame = max(1, (self.frame_size - codec.HEADER_SIZE) // codec.NODE_SIZE)
        return [codec.conn(nodes[i:i + per_frame], SERVER_ID, codec.ICONN) for i in range(0, len(nodes), per_frame)]

    def connect(self, rounds=300, wait=0.2):
        ids = {pid for _, pid in self.boards}
        decoys = {pid for _, pid in self.decoys}
        for _ in range(rounds):
            if ids <= self.connected:
                break
            for iconn in self.iconns():
                self.send(iconn)
            end = time.monotonic() + wait
            while time.monotonic() < end and not ids <= self.connected:
                frame = self.receive(end - time.monotonic())
                if frame and frame.type == codec.CONND and frame.source_id in decoys:
                    raise ServerError(f"a board took the decoy record of {frame.source_id}")
                if frame and frame.type == codec.CONND and frame.source_id in ids:
                    if frame.source_id not in self.connected:
                        self.log(f"connected {frame.source_id}")
                    self.connected.add(frame.source_id)
        if not ids <= self.connected:
            raise ServerError(f"no CONND from {sorted(ids - self.connected)}")
        for _ in range(rounds):
            if ids <= self.alive:
                break
            self.send(codec.other(codec.PING, SERVER_ID, -1, -1))
            sent = time.monotonic()
            end = sent + wait
            while time.monotonic() < end and not ids <= self.alive:
                frame = self.receive(end - time.monotonic())
                if frame and frame.type == codec.ALIVE:
                    self.answered(sent)
                    self.alive.add(frame.source_id)
        if not ids <= self.alive:
            raise ServerError(f"no ALIVE from {sorted(ids - self.alive)}")

    def late_iconn(self):
        if self.knobs.iconn_cue:
            self.wait_for_cue(self.knobs.iconn_cue)
        for iconn in self.iconns():
            self.send(iconn)

    def wait_for_cue(self, stream):
        """Serves the boards until a line comes on `stream` (within the bound)."""
        while not select.select([stream], [], [], 0)[0]:
            self.receive(0.2)
        stream.readline()

    # -- loading ---------------------------------------------------------------
    def addressed(self, select, listed):
        ids = [pid for _, pid in self.boards]
        return set(listed) & set(ids) if select == codec.INCLUDE else set(ids) - set(listed)

    def load(self, index, rounds=1000, wait=0.5):
        """STR until every addressed board is ready, the frames, then rounds of
        ETR and repairs until each acknowledged. Each STR and ETR waits for
        its answers for `answer_window(wait)`: a lost answer costs a short
        round, not `wait`."""
        name, data, select, listed = self.modules[index]
        self.msg_no += 1
        msg_no = self.msg_no
        split = self.frame_size - codec.HEADER_SIZE
        n = max(1, -(-len(data) // split))
        frames = [codec.dfr(data[i * split:(i + 1) * split], msg_no, i, SERVER_ID) for i in range(n)]
        targets = self.addressed(select, listed)
        frame_size, count = self.frame_size, n
        if self.knobs.bad_str == "short":
            frame_size = codec.HEADER_SIZE
        elif self.knobs.bad_str == "count":
            count = n + 1
        start = codec.str_frame(list(listed), select, msg_no, len(data), frame_size, count, SERVER_ID)
        ready, acked, suspended = set(), set(), set()
        first_etr = first_data = None
        begun = time.monotonic()
        for _ in range(rounds):
            # STR until every addressed board answered RDY (a SUS gets a later STR).
            if targets - ready:
                self.stats["str"] += 1
                self.send(start)
                sent = time.monotonic()
                end = sent + self.answer_window(wait)
                while time.monotonic() < end and targets - ready:
                    frame = self.receive(end - time.monotonic())
                    if not frame or frame.msg_no not in (msg_no, -1):
                        continue
                    if frame.type == codec.RDY and frame.msg_no == msg_no:
                        self.answered(sent)
                        ready.add(frame.source_id)
                        suspended.discard(frame.source_id)
                    elif frame.type == codec.SUS:
                        suspended.add(frame.source_id)
                        self.stats["sus"] += 1
                if targets - ready:
                    continue
                first_data = time.monotonic()
                self.first_send(index, frames)
            self.stats["rounds"] += 1
            if self.knobs.withhold_etr > 0:
                self.knobs.withhold_etr -= 1
            else:
                self.send(codec.other(codec.ETR, SERVER_ID, msg_no, -1))
            sent = time.monotonic()
            if first_etr is None:
                first_etr = sent
            missing = set()
            end = sent + self.answer_window(wait)
            answered = set(acked)
            while time.monotonic() < end and targets - answered:
                frame = self.receive(end - time.monotonic())
                if not frame or frame.msg_no != msg_no or frame.type not in (codec.ACK, codec.NAK):
                    continue
                self.answered(sent)
                answered.add(frame.source_id)
                if frame.type == codec.ACK:
                    acked.add(frame.source_id)
                else:
                    self.stats["nak"] += 1
                    missing.update(i for i in frame.frame_numbers if 0 <= i < n)
            # A board that has reported or said DISCN has had its modules (its
            # client reads them all first) and answers no more: its last ACK was lost.
            gone = (targets - acked) & (self.disconnected | set(self.reports))
            if targets <= acked | gone:
                self.log(f"loaded {name}" + (f" (no last ACK from {sorted(gone)}, which went on)" if gone else ""))
                self.phases.loaded = time.monotonic()
                self.phases.repairs += self.phases.loaded - first_etr
                self.phases.modules.append({"name": name, "ready": round(first_data - begun, 3),
                                            "send": round(first_etr - first_data, 3),
                                            "repairs": round(self.phases.loaded - first_etr, 3)})
                return
            self.stats["repair_frames"] += len(missing)
            self.send_data([frames[i] for i in sorted(missing)])
        raise ServerError(f"module {name}: no ACK from {sorted(targets - acked)}")

    def answered(self, sent):
        """An answer to a STR or ETR sent at `sent`: the answer time grows at
        once to a slower answer and halves with each faster one."""
        self.answer_time = max(time.monotonic() - sent, self.answer_time / 2)

    def answer_window(self, wait):
        """How long a STR or ETR waits for its answers: three times the answer
        time, at least `ANSWER_WAIT_MIN`, at most `wait` (and `wait` while
        no answer has come)."""
        if not self.answer_time:
            return wait
        return min(wait, max(self.ANSWER_WAIT_MIN, 3 * self.answer_time))

    def first_send(self, index, frames):
        order = list(range(len(frames)))
        if self.knobs.reorder:
            self.knobs.random.shuffle(order)
        order = [i for i in order if not self.knobs.dropped(index, i)]
        self.stats["data_frames"] += len(order)
        self.send_data([frames[i] for i in order for _ in range(1 + ((index, i) in self.knobs.duplicate))])

    def collect_reports(self, count, timeout=30.0):
        end = time.monotonic() + timeout
        while len(self.reports) < count and time.monotonic() < end:
            self.receive(min(0.2, end - time.monotonic()))
        return len(self.reports) >= count

    def finish(self, timeout=30.0, wait=0.1):
        """Serves the boards (repeated ETRs of their uploads get their ACK again)
        until each said DISCN or went quiet, or the time is up. A board says
        DISCN once, and a connected board answers every PING: one that has
        reported and answers none of QUIET_PINGS PINGs in a row has left; one
        that answers gets the ACK of its last message again when that is
        complete. Answers the boards that went
        quiet and those still there."""
        end = time.monotonic() + timeout
        silent = dict.fromkeys(self.connected, 0)

        def quiet():
            return {pid for pid in self.connected - self.disconnected
                    if pid in self.reports and silent[pid] >= self.QUIET_PINGS}

        def there():
            return self.connected - self.disconnected - quiet()
        while there() and time.monotonic() < end:
            self.send(codec.other(codec.PING, SERVER_ID, -1, -1))
            alive = set()
            round_end = min(end, time.monotonic() + wait)
            while there() and time.monotonic() < round_end:
                frame = self.receive(round_end - time.monotonic())
                if frame and frame.type == codec.ALIVE:
                    alive.add(frame.source_id)
            for pid in self.connected - self.disconnected:
                silent[pid] = 0 if pid in alive else silent[pid] + 1
                upload = self.uploads.get(pid)
                if pid in alive and upload and len(upload[4]) == upload[2]:
                    self.send(codec.other(codec.ACK, SERVER_ID, upload[0], -1), self.addresses.get(pid))
        return quiet(), there()

    def run(self, reports=0):
        self.wait_for_boards()
        if getattr(self.t, "announces", False):
            for at, message in self.t.establishes:
                self.phases.contact(message.string_id.decode(errors="replace"), at)
            self.phases.all_heard([text for text, _ in self.boards])
        self.connect()
        self.phases.all_heard([pid for _, pid in self.boards])  # by raw Ethernet: their CONNDs
        self.phases.connected = time.monotonic()
        for index in range(len(self.modules)):
            self.load(index)
        ok = self.collect_reports(reports) if reports else True
        if self.knobs.late_iconn:
            # After the reports, so the boards have put theirs; the ICONN resets them.
            self.late_iconn()
            return ok
        if ok and reports:
            quiet, there = self.finish()
            self.log(f"not every board disconnected: {sorted(there)}" if there else
                     "disconnected" + (f" (no DISCN from {sorted(quiet)}, which went quiet)" if quiet else ""))
        self.phases.end = time.monotonic()
        return ok


# ----------------------------------------------------------------------------

def manifest(modules):
    """The manifest of modules the server sends: name, size, SHA-256."""
    return [{"name": name, "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}
            for name, data, _s, _l in modules]


def targets_text(select, listed):
    if select == codec.EXCLUDE and not listed:
        return "all"
    return ("include:" if select == codec.INCLUDE else "exclude:") + ",".join(map(str, listed))


def manifest_module(modules, switches=()):
    """The message a board's client reads first: "mcload-manifest N [udp] [stay]",
    then "name size sha256 targets" per module."""
    lines = [" ".join(["mcload-manifest", str(len(modules)), *switches])]
    lines += [f"{name} {len(data)} {hashlib.sha256(data).hexdigest()} {targets_text(select, listed)}"
              for name, data, select, listed in modules]
    return ("manifest", ("\n".join(lines) + "\n").encode(), codec.EXCLUDE, [])


def parse_board(text):
    address, _, pid = text.rpartition("=")
    if not address or not pid.lstrip("-").isdigit():
        raise argparse.ArgumentTypeError(f"board {text!r}: ADDRESS=ID")
    return address, int(pid)


def parse_module(text):
    """FILE, FILE@include:1,3 or FILE@exclude:2 (default: every board)."""
    path, _, target = text.partition("@")
    select, listed = codec.EXCLUDE, []
    if target:
        kind, _, ids = target.partition(":")
        if kind not in ("include", "exclude"):
            raise argparse.ArgumentTypeError(f"module {text!r}: @include:IDS or @exclude:IDS")
        select = codec.INCLUDE if kind == "include" else codec.EXCLUDE
        listed = [int(i) for i in ids.split(",") if i]
    with open(path, "rb") as f:
        return os.path.basename(path), f.read(), select, listed


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--transport", choices=("udp", "ether"), required=True)
    p.add_argument("--interface", required=True, help="UDP: the server's address; ether: the interface name")
    p.add_argument("--group", default="239.1.2.3")
    p.add_argument("--port", type=int, default=5200)
    p.add_argument("--board", type=parse_board, action="append", default=[], required=True)
    p.add_argument("--decoy", type=parse_board, action="append", default=[],
                   help="TEXT=ID: a node record named ahead of the boards' that no board may take")
    p.add_argument("--module", type=parse_module, action="append", default=[])
    p.add_argument("--manifest", help="write the modules' manifest (JSON) here")
    p.add_argument("--client", action="store_true", help="send the manifest module first (the boards' test client)")
    p.add_argument("--stay", action="store_true", help="the client stays connected (with --late-iconn)")
    p.add_argument("--reports", type=int, default=0, help="uploads to wait for")
    p.add_argument("--rate", type=float, default=20e6, help="bytes per second of data frames")
    p.add_argument("--senders", type=int, default=1, help="threads sending data frames at once (their rates add up)")
    p.add_argument("--frame-size", type=int,
                   help="bytes in each frame sent, at most the transport's (UDP 8000, ether 1500, the default); "
                        "by UDP 1472 keeps each frame in one unfragmented datagram")
    p.add_argument("--trace", help="write a line per frame sent or received (data frames aside) to this file")
    p.add_argument("--drop-rate", type=float, default=0.0)
    p.add_argument("--reorder", action="store_true")
    p.add_argument("--late-iconn", action="store_true")
    p.add_argument("--iconn-on-input", action="store_true",
                   help="the late ICONN waits for a line on standard input (the boards are ready)")
    p.add_argument("--bound", type=float, default=300.0, help="seconds for the whole run")
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args(argv)
    if a.manifest:
        with open(a.manifest, "w") as f:
            json.dump(manifest(a.module), f)
    largest = (UdpTransport if a.transport == "udp" else EtherTransport).frame_size
    if a.frame_size is not None and not codec.HEADER_SIZE < a.frame_size <= largest:
        p.error(f"--frame-size: {codec.HEADER_SIZE + 1} to {largest} by {a.transport}")
    if a.transport == "udp":
        transport = UdpTransport(a.interface, a.group, a.port)
    else:
        transport = EtherTransport(a.interface)
    transport.frame_size = a.frame_size or largest
    if a.client:
        a.module.insert(0, manifest_module(a.module, ["udp"] * (a.transport == "udp") + ["stay"] * a.stay))
    knobs = Knobs(a.seed)
    knobs.drop_rate, knobs.reorder, knobs.late_iconn = a.drop_rate, a.reorder, a.late_iconn
    knobs.iconn_cue = sys.stdin if a.iconn_on_input else None
    server = LoadServer(transport, a.board, a.module, knobs, a.rate, lambda text: print(text, flush=True), a.bound,
                        a.decoy, max(1, a.senders), open(a.trace, "w", buffering=1) if a.trace else None)
    print("ready", flush=True)
    ok = False
    try:
        ok = server.run(a.reports)
    except ServerError as e:
        print(f"error {e}", flush=True)
    finally:
        transport.close()
    print("summary " + json.dumps({**server.stats, "phases": server.phases.seconds()}), flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
