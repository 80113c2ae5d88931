"""minboot with its whole stack on QEMU: a tulip port on a tap bridged with
Linux in a network namespace, where dnsmasq answers BOOTP and so configures
the board; Linux pings it, and the image's test driver echoes a UDP datagram
and a megabyte over TCP on port 7."""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.netns import READY_TIMEOUT, Lan, Namespace, skip_unless_possible, unique_name  # noqa: E402
from harness.tcp_bulk import BULK  # noqa: E402

IMAGE = os.path.join(os.environ["MINBOOT_ECHO_IMAGE_DIR"], "minboot_echoimage")
LOGS = os.environ.get("TEST_LOG_DIR", ".")
PYTHON = "/usr/bin/python3"
MAC = "52:54:00:12:34:57"
BOARD = "10.9.0.2"
LINUX = "10.9.0.1"
PORT = 7
TRANSFER_TIMEOUT = 300

# Sends one datagram to HOST:PORT from a bound socket and prints what comes
# back, and from where; retries a few times (the first may wait on ARP).
UDP_CLIENT = """
import socket, sys
host, port, payload = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(3)
for _ in range(10):
    s.sendto(payload, (host, port))
    try:
        data, peer = s.recvfrom(65536)
    except socket.timeout:
        continue
    print(f"from {peer[0]}:{peer[1]} {data.decode()}", flush=True)
    break
else:
    print("no answer", flush=True)
"""


def log(name):
    return os.path.join(LOGS, f"minboot-qemu-echo-{name}.log")


class MinbootEchoOnQemu(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.ns = Namespace(unique_name("mbecho"))
        try:
            Lan(cls.ns, f"{LINUX}/24", tap="qtap0")
            cls.ns.start(["dnsmasq", "--no-daemon", "--log-dhcp", "--port=0", "--interface=lnx0", "--bind-interfaces",
                          f"--dhcp-leasefile={os.path.join(cls.tmp.name, 'leases')}",
                          "--dhcp-range=10.9.0.0,static,255.255.255.0", f"--dhcp-host={MAC},{BOARD}",
                          "--dhcp-option-force=28,10.9.0.255", f"--dhcp-option-force=3,{LINUX}"],
                         log("dnsmasq"))
            cls.ns.wait_listening(67)
            cls.board = cls.ns.qemu(IMAGE, log_path=log("console"), name="minboot_echoimage",
                                    extra_args=["-netdev", "tap,id=n0,ifname=qtap0,script=no,downscript=no",
                                                "-device", f"tulip,netdev=n0,mac={MAC}"])
            cls.board.start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.ns.remove()
        cls.tmp.cleanup()

    def setUp(self):
        self.board.wait_for(r"IP Protocols: IGMP, ICMP, UDP, TCP\n", timeout=READY_TIMEOUT)
        self.board.wait_for(rf"ECHOTEST: port {PORT} udp 0 listen 0\n", timeout=READY_TIMEOUT)
        self.reachable()

    def reachable(self):
        """Pings until BOOTP has configured the board (bounded by READY_TIMEOUT)."""
        tries = max(1, READY_TIMEOUT // 2)
        for _ in range(tries):
            if self.ns.run(["ping", "-c", "1", "-W", "2", BOARD]).returncode == 0:
                return
        self.fail("the board never answered a ping:\n" + self.board.text()[-3000:])

    def test_bootp_configured_the_board_and_linux_pings_it(self):
        console = self.board.text()
        self.assertIn(f"ifconfig eth0 {BOARD} broadcast 10.9.0.255 netmask 255.255.255.0", console)
        self.assertNotIn("No IP Gateway address found!!", console)
        ping = self.ns.run(["ping", "-c", "3", "-W", "10", BOARD], timeout=120)
        self.assertIn("3 received", ping.stdout, ping.stdout)
        neigh = self.ns.run(["ip", "neigh", "show", BOARD], check=True).stdout
        self.assertIn(f"lladdr {MAC}", neigh)

    def test_a_datagram_comes_back_from_the_echo_port(self):
        answer = self.ns.run([PYTHON, "-c", UDP_CLIENT, BOARD, str(PORT), "hello minboot"], timeout=120)
        self.assertEqual(answer.stdout.strip(), f"from {BOARD}:{PORT} hello minboot", answer.stderr)

    def test_a_megabyte_comes_back_whole_over_tcp(self):
        client = self.ns.start([PYTHON, "-u", "-c", BULK, "client", BOARD, str(PORT), str(1 << 20)], log("tcp-client"))
        line = client.wait_for(r"\{.*\}\n", timeout=TRANSFER_TIMEOUT)
        result = json.loads(client.output()[line.start():line.end()])
        self.assertEqual(result["bytes"], 1 << 20)
        self.assertEqual(result["got"], result["sent"])


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
