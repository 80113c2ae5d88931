"""Linux's side of a UDP echo run under loss, run inside a namespace.

  echo DEST PORT COUNT LENGTH GAP_MS SEED

sends COUNT datagrams of LENGTH bytes, GAP_MS apart, each different (its
number, then bytes drawn from SEED and the number), reads what comes back
until QUIET seconds pass without a datagram (at most ROUNDS times QUIET),
and prints one JSON line:
sent, whole (distinct datagrams back with a SHA-256 of one sent), copies
(whole ones back, duplicates included), broken (datagrams back matching
none sent)."""

import hashlib
import json
import random
import socket
import sys
import time

QUIET = 3.0
SEND_BOUND = 30.0  # a send waits for room while ARP holds the first fragments
ROUNDS = 10


def datagram(seed, number, length):
    rest = random.Random(seed * 1000003 + number).randbytes(length - 4)
    return number.to_bytes(4, "big") + rest


def main(args):
    dest, port, count, length, gap, seed = args[1], int(args[2]), int(args[3]), int(args[4]), int(args[5]), \
        int(args[6])
    sent = {}
    back = {}
    broken = 0
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)

    def read_until(deadline):
        nonlocal broken
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            s.settimeout(left)
            try:
                data = s.recv(65536)
            except socket.timeout:
                return
            digest = hashlib.sha256(data).hexdigest()
            if digest in sent:
                back[digest] = back.get(digest, 0) + 1
            else:
                broken += 1

    for number in range(count):
        data = datagram(seed, number, length)
        sent[hashlib.sha256(data).hexdigest()] = number
        s.settimeout(SEND_BOUND)
        s.sendto(data, (dest, port))
        read_until(time.monotonic() + gap / 1000)
    for _ in range(ROUNDS):
        before = (len(back), sum(back.values()), broken)
        read_until(time.monotonic() + QUIET)
        if (len(back), sum(back.values()), broken) == before:
            break
    print(json.dumps({"sent": count, "whole": len(back), "copies": sum(back.values()), "broken": broken}),
          flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
