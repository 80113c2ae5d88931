"""Linux's side of a UDP exchange, run inside a namespace; prints what it saw.

  echo LOCALPORT DEST PORT LEN       sends LEN bytes, waits for them back: "reply N same|differs"
  recv PORT                          binds PORT, one datagram: "got N from ADDR:PORT"
  send DEST PORT LEN [broadcast]     one datagram of LEN bytes (i & 255)
  refused DEST PORT                  connected send, then the error the next receive reports
  burst DEST PORT LEN COUNT GAP_MS   COUNT datagrams, GAP_MS apart: "sent COUNT"
Waits are bounded at 30 seconds ("timeout")."""

import socket
import sys
import time

WAIT = 30


def pattern(length):
    return bytes(i & 255 for i in range(length))


def main(args):
    kind = args[0]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(WAIT)
    if kind == "echo":
        local, dest, port, length = int(args[1]), args[2], int(args[3]), int(args[4])
        s.bind(("0.0.0.0", local))
        data = pattern(length)
        s.sendto(data, (dest, port))
        try:
            back, _ = s.recvfrom(65536)
        except socket.timeout:
            print("timeout", flush=True)
            return
        print(f"reply {len(back)} {'same' if back == data else 'differs'}", flush=True)
    elif kind == "recv":
        s.bind(("0.0.0.0", int(args[1])))
        print("ready", flush=True)
        try:
            data, (addr, port) = s.recvfrom(65536)
        except socket.timeout:
            print("timeout", flush=True)
            return
        same = "same" if data == pattern(len(data)) else "differs"
        print(f"got {len(data)} {same} from {addr}:{port}", flush=True)
    elif kind == "send":
        if len(args) > 4 and args[4] == "broadcast":
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.sendto(pattern(int(args[3])), (args[1], int(args[2])))
        print("sent", flush=True)
    elif kind == "refused":
        s.connect((args[1], int(args[2])))
        s.send(b"anyone?")
        try:
            s.recv(100)
            print("answered", flush=True)
        except ConnectionRefusedError:
            print("refused", flush=True)
        except socket.timeout:
            print("timeout", flush=True)
    elif kind == "burst":
        dest, port, length, count, gap = args[1], int(args[2]), int(args[3]), int(args[4]), int(args[5])
        for i in range(count):
            s.sendto(bytes([i & 255]) + pattern(length - 1), (dest, port))
            time.sleep(gap / 1000)
        print(f"sent {count}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
