"""Urgent data between the BSD stack's TCP and Linux: hosted_netboot_inet on
tap0 in a network namespace, Linux at 10.9.0.1/24. Linux sends "ab", then
"c" with MSG_OOB to a socket the stack accepted and leaves unread; the test
control's single receives take the out-of-band byte apart from the stream,
or in it with SO_OOBINLINE. The stack's out-of-band byte reaches Linux's
recv(MSG_OOB)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.netns import skip_unless_possible  # noqa: E402
from bsd_tcp_test import TcpStack  # noqa: E402
from hosted_netboot_ip_test import STACK, eventually  # noqa: E402

SOL_SOCKET = 0xffff
SO_OOBINLINE = 0x100
PORT = 7

# Linux's urgent sender: connects to HOST:PORT, sends "ab" then "c" out of
# band, prints "sent"; on a line of input waits for one out-of-band byte
# and prints it.
URGENT = r"""
import socket, sys, time
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=30)
s.sendall(b"ab")
time.sleep(0.2)
s.send(b"c", socket.MSG_OOB)
print("sent", flush=True)
sys.stdin.readline()
s.settimeout(None)  # recv(MSG_OOB) at once, not after waiting for normal data
deadline = time.monotonic() + 30
while True:
    try:
        print("urgent", s.recv(1, socket.MSG_OOB).decode(), flush=True)
        break
    except OSError:
        if time.monotonic() > deadline:
            raise
        time.sleep(0.05)
sys.stdin.readline()
"""


class Urgent(TcpStack):
    def unread_connection(self, inline):
        """A listener whose connections stay unread, Linux's urgent sender connected to it;
        the accepted socket and the sender."""
        listener, _ = self.stack.ok("tcpserve", PORT, "sink")
        self.stack.ok("tcppause", listener, 1)
        if inline:
            self.assertEqual(self.result("setopt", listener, SOL_SOCKET, SO_OOBINLINE, 1), 0)
        sender = self.ns.start([sys.executable, "-c", URGENT, STACK, str(PORT)], self.log("sender"))
        sender.wait_for(r"sent")
        accepted = eventually(lambda: max(self.pumps()), lambda s: s != listener)
        self.assertNotEqual(accepted, listener)
        return accepted, sender

    def receive(self, s, length, *flags):
        """A receive that found something: the bytes read."""
        n, lines = self.until("tcprecv", s, length, *flags, settled=lambda n, lines: n > 0)
        self.assertGreater(n, 0, lines)
        return bytes.fromhex(lines[0])

    def stream(self, s, count):
        """`count` bytes of the stream, read in as many receives as it takes."""
        got = b""
        while len(got) < count:
            got += self.receive(s, 16)
        return got

    def test_out_of_band_byte_apart_from_the_stream(self):
        s, sender = self.unread_connection(inline=False)
        self.assertEqual(self.receive(s, 1, "oob"), b"c")
        self.assertEqual(self.stream(s, 2), b"ab")
        self.assertEqual(self.counters()["tcps_rcvbyte"], 3)
        # Our out-of-band byte reaches Linux's recv(MSG_OOB).
        self.assertEqual(self.result("tcpsend", s, "7a", "oob"), 1)
        sender.send("read")
        sender.wait_for(r"urgent z")
        sender.send("done")
        self.assertEqual(sender.wait_exit(), 0)
        urgent = self.frames(f"ip.src == {STACK} && tcp.flags.urg == 1", ["tcp.len", "tcp.urgent_pointer"])
        self.assertEqual(urgent[0], ["1", "1"])

    def test_out_of_band_byte_inline_with_the_option(self):
        s, sender = self.unread_connection(inline=True)
        self.assertEqual(self.stream(s, 3), b"abc")
        self.assertLess(self.stack.run("tcprecv", s, 1, "oob")[0], 0, "no byte kept apart")
        sender.stop()


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main()
