"""scripts/rack-demo's console relay: a client that vanishes with output
unread (the relay's read then fails with ECONNRESET) or stops reading
leaves the relay serving the next client. A console stand-in plays the
test root's /dev/console."""

import importlib.machinery
import importlib.util
import os
import socket
import tempfile
import threading
import unittest

from harness.waits import wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "..", "..", "scripts", "rack-demo")
WAIT = 30


def load_demo():
    loader = importlib.machinery.SourceFileLoader("rack_demo", DEMO)
    spec = importlib.util.spec_from_loader("rack_demo", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


class ConsoleStandIn:
    """What the relay uses of a RackSandbox: the console's text so far and typing at it."""

    def __init__(self):
        self.lock = threading.Lock()
        self.text = ""
        self.typed = b""

    def console_text(self):
        with self.lock:
            return self.text

    def console_write(self, data):
        with self.lock:
            self.typed += data

    def show(self, text):
        with self.lock:
            self.text += text


class ConsoleRelayTest(unittest.TestCase):
    def setUp(self):
        demo = load_demo()
        folder = tempfile.mkdtemp(prefix="relaytest-")
        self.addCleanup(lambda: [os.unlink(os.path.join(folder, n)) for n in os.listdir(folder)]
                        or os.rmdir(folder))
        self.console = ConsoleStandIn()
        demo.ConsoleRelay.SEND_TIMEOUT = 1
        self.relay = demo.ConsoleRelay(self.console, folder)
        self.addCleanup(self.relay.close)

    def connect(self):
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        client.settimeout(WAIT)
        client.connect(self.relay.path)
        self.addCleanup(client.close)
        return client

    def receive_until(self, client, text):
        seen = b""
        while text.encode() not in seen:
            data = client.recv(65536)
            if not data:
                raise AssertionError(f"relay closed before {text!r}; got {seen[-200:]!r}")
            seen += data
        return seen

    def check_next_client_is_served(self, shown_before, mark):
        client = self.connect()
        self.receive_until(client, shown_before)
        client.sendall(b"op\r")
        wait_for("the typed keys reach the console", lambda: self.console.typed.endswith(b"op\r"), WAIT)
        self.console.show(mark)
        self.receive_until(client, mark)
        self.assertTrue(self.relay.thread.is_alive())
        client.close()

    def test_a_client_gone_with_output_unread(self):
        vanishing = self.connect()
        self.console.show("Console ready.\r\nLogin: ")
        vanishing.recv(1, socket.MSG_PEEK)   # the output has arrived, and stays unread
        vanishing.close()                    # the relay's next read gets ECONNRESET
        wait_for("the relay to let the vanished client go", lambda: self.relay.client is None, WAIT)
        self.check_next_client_is_served("Login: ", "after the reset\r\n")

    def test_a_client_that_stops_reading(self):
        stalled = self.connect()
        self.console.show("y" * 4000000 + "end of output")
        wait_for("the stalled client to be dropped", lambda: self.relay.client is None, WAIT)
        stalled.close()
        self.check_next_client_is_served("end of output", "after the stall\r\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
