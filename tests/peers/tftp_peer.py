"""A TFTP read server for the boot PROMs' tests (RFC 1350 packets).

It serves files from one folder in two modes at once:
- "octet" on its octet port (69 by default): 512-byte data blocks;
- "turboOctet" on its turbo port (5150 by default): 1456-byte data blocks,
  the mode of the PROMs' loader server.
Each transfer gets a new UDP port of its own (its transfer identifier); a
block is sent again when its acknowledgement does not come within the
retransmit time, at most `retries` times. A repeated acknowledgement of the
previous block is ignored. Write requests, unknown modes and missing files
get an error packet.

Knobs, for fault tests (attributes, or `KNOB` lines on the program's
standard input):
- loss N: the first send of every Nth data block is left out (the
  retransmission recovers it);
- duplicate: every data block is sent twice;
- late_repeat: after block k+1 went out, block k is sent once more;
- wrong_port: before each data block after the first (which fixed the
  transfer's port), a copy comes from another port;
- error CODE: every request is answered with an error packet of that code;
- silent: requests are not answered.
Every request and every data block sent is appended to `log` as a tuple and,
with a log file, written to it one per line (Python repr).

Command line (the program prints "ready OCTET_PORT TURBO_PORT" once it
serves; port 0 picks a free port):
    tftp_peer.py --root DIR [--bind ADDR] [--octet-port N] [--turbo-port N]
                 [--retransmit SECONDS] [--log FILE]
Standard input takes "loss N|off", "duplicate on|off", "late_repeat on|off",
"wrong_port on|off", "error CODE|off", "silent on|off" and "quit"; each line
is acknowledged with "ok".
"""

import argparse
import os
import select
import socket
import struct
import sys
import threading
import time

RRQ, WRQ, DATA, ACK, ERROR = 1, 2, 3, 4, 5
MODES = {"octet": 512, "turbooctet": 1456}


class TftpPeer:
    def __init__(self, root, bind="127.0.0.1", octet_port=69, turbo_port=5150, retransmit=1.0, retries=5,
                 log_path=None):
        self.root = os.path.realpath(root)
        self.bind = bind
        self.retransmit = retransmit
        self.retries = retries
        self.loss = 0
        self.duplicate = False
        self.late_repeat = False
        self.wrong_port = False
        self.error = None
        self.silent = False
        self.log = []
        self._log_file = open(log_path, "a", buffering=1) if log_path else None
        self._listeners = [self._listen(octet_port), self._listen(turbo_port)]
        self.octet_port = self._listeners[0].getsockname()[1]
        self.turbo_port = self._listeners[1].getsockname()[1]
        self._stop = threading.Event()
        self._threads = []
        self._server = threading.Thread(target=self._serve, daemon=True)

    def _listen(self, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((self.bind, port))
        return s

    def start(self):
        self._server.start()
        return self

    def stop(self):
        self._stop.set()
        self._server.join(timeout=10)
        for t in self._threads:
            t.join(timeout=10)
        for s in self._listeners:
            s.close()
        if self._log_file:
            self._log_file.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _record(self, entry):
        self.log.append(entry)
        if self._log_file:
            self._log_file.write(repr(entry) + "\n")

    def _serve(self):
        while not self._stop.is_set():
            ready, _, _ = select.select(self._listeners, [], [], 0.2)
            for listener in ready:
                try:
                    packet, client = listener.recvfrom(2048)
                except OSError:
                    continue
                self._threads.append(threading.Thread(target=self._request, args=(packet, client), daemon=True))
                self._threads[-1].start()

    def _request(self, packet, client):
        transfer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        transfer.bind((self.bind, 0))
        try:
            self._answer(transfer, packet, client)
        finally:
            transfer.close()

    def _answer(self, transfer, packet, client):
        if len(packet) < 4:
            return
        opcode = struct.unpack_from(">H", packet)[0]
        fields = packet[2:].split(b"\0")
        name = fields[0].decode("latin-1") if fields else ""
        mode = fields[1].decode("latin-1").lower() if len(fields) > 1 else ""
        self._record(("request", opcode, name, mode, client[1]))
        if self.silent:
            return
        if self.error is not None:
            return self._send_error(transfer, client, self.error, "refused by the test")
        if opcode != RRQ:
            return self._send_error(transfer, client, 4, "read requests only")
        if mode not in MODES:
            return self._send_error(transfer, client, 4, f"unknown mode {mode}")
        path = os.path.realpath(os.path.join(self.root, name.lstrip("/")))
        if os.path.commonpath([path, self.root]) != self.root or not os.path.isfile(path):
            return self._send_error(transfer, client, 1, "file not found")
        with open(path, "rb") as f:
            data = f.read()
        self._send_file(transfer, client, data, MODES[mode])

    def _send_error(self, transfer, client, code, text):
        transfer.sendto(struct.pack(">HH", ERROR, code) + text.encode() + b"\0", client)

    def _send_file(self, transfer, client, data, size):
        # A file of a whole number of blocks ends with an empty one.
        blocks = len(data) // size + 1
        previous = None
        for block in range(1, blocks + 1):
            packet = struct.pack(">HH", DATA, block & 0xFFFF) + data[(block - 1) * size:block * size]
            lose_first = self.loss and block % self.loss == 0
            if not self._deliver(transfer, client, packet, block, lose_first):
                return
            if self.late_repeat and previous is not None:
                transfer.sendto(previous, client)
                self._record(("late", block - 1))
            previous = packet

    def _deliver(self, transfer, client, packet, block, lose_first):
        """Sends one block until it is acknowledged; False when the client gave up."""
        for attempt in range(self.retries + 1):
            if self._stop.is_set():
                return False
            if self.wrong_port and block > 1:
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as stray:
                    stray.bind((self.bind, 0))
                    stray.sendto(packet, client)
            if not (lose_first and attempt == 0):
                transfer.sendto(packet, client)
                if self.duplicate:
                    transfer.sendto(packet, client)
            self._record(("data", block, len(packet) - 4, attempt))
            if self._await_ack(transfer, client, block):
                return True
        return False

    def _await_ack(self, transfer, client, block):
        deadline = time.monotonic() + self.retransmit
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or self._stop.is_set():
                return False
            ready, _, _ = select.select([transfer], [], [], min(left, 0.2))
            if not ready:
                continue
            packet, sender = transfer.recvfrom(2048)
            if sender != client or len(packet) < 4:
                continue
            opcode, number = struct.unpack_from(">HH", packet)
            if opcode == ERROR:
                return False
            if opcode == ACK and number == block & 0xFFFF:
                return True


def control(peer, line):
    """Applies one knob line; EOFError for "quit", ValueError for an unknown knob."""
    words = line.split()
    if not words:
        return
    if words[0] == "quit":
        raise EOFError
    knob, value = words[0], words[1] if len(words) > 1 else "on"
    if knob == "loss":
        peer.loss = 0 if value == "off" else int(value)
    elif knob == "error":
        peer.error = None if value == "off" else int(value)
    elif knob in ("duplicate", "late_repeat", "wrong_port", "silent"):
        setattr(peer, knob, value == "on")
    else:
        raise ValueError(knob)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--octet-port", type=int, default=69)
    parser.add_argument("--turbo-port", type=int, default=5150)
    parser.add_argument("--retransmit", type=float, default=1.0)
    parser.add_argument("--log")
    args = parser.parse_args()
    peer = TftpPeer(args.root, args.bind, args.octet_port, args.turbo_port, args.retransmit, log_path=args.log)
    with peer:
        print(f"ready {peer.octet_port} {peer.turbo_port}", flush=True)
        for line in sys.stdin:
            try:
                control(peer, line)
            except EOFError:
                break
            except ValueError as e:
                print(f"unknown knob {e}", flush=True)
                continue
            print("ok", flush=True)


if __name__ == "__main__":
    main()
