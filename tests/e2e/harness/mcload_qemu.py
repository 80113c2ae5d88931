"""minboot boards on QEMU for multicast loading: a network namespace with a
bridge, one tap per board (tulip ports) and the servers' veth (10.9.0.1/24),
where dnsmasq answers BOOTP and serves the test image by TFTP and the TFTP
test peer serves, in turbo mode, the boot load table and the module the image
reads through "TftpFileBoot". The test load server is started by the caller
(`server_command`)."""

import os
import tempfile

from harness import boot_load_table
from harness.mcload_modules import pattern
from harness.netns import Namespace, unique_name

HERE = os.path.dirname(os.path.abspath(__file__))
LOAD_SERVER = os.path.join(HERE, "..", "..", "peers", "mcload", "server.py")
TFTP_PEER = os.path.join(HERE, "..", "..", "peers", "tftp_peer.py")
PYTHON = "/usr/bin/python3"
SERVER_ADDRESS = "10.9.0.1"
TEST_IMAGE_NAME = "mcclient_image.bin"
TFTP_MODULE = "tftp-module.bin"  # the module the image reads through "TftpFileBoot"
# The server's pace in bytes a second: an emulated board reassembles 8000-byte
# datagrams from six fragments, and a faster pace mostly feeds repairs.
RATE = 5e6
# The bound on a board's way to its connect and on a whole load (a hang stops
# there; either takes seconds).
LOAD_TIMEOUT = 600


class QemuLoadRig:
    """`count` boards: MACs 52:54:00:4d:51:NN, BOOTP addresses 10.9.0.(10 + N),
    N from 1; logs are `log(name)` paths."""

    def __init__(self, count, minboot, test_image, log):
        self.count = count
        self.minboot = minboot
        self.log = log
        self.macs = [f"52:54:00:4d:51:{n + 1:02x}" for n in range(count)]
        self.addresses = [f"10.9.0.{n + 11}" for n in range(count)]
        self.tftp_module = pattern(20000, 5)
        self.tmp = tempfile.TemporaryDirectory()
        self.ns = Namespace(unique_name("mcq"))
        try:
            self._network()
            self._servers(test_image)
        except BaseException:
            self.remove()
            raise

    def remove(self):
        self.ns.remove()
        self.tmp.cleanup()

    def _network(self):
        self.ns.add_bridge("br0")
        for n in range(self.count):
            self.ns.add_tap(f"q{n}", bridge="br0")
        self.ns.add_veth("srvb", "srv", bridge="br0", address=f"{SERVER_ADDRESS}/24")
        self.ns.ip("route", "add", "224.0.0.0/4", "dev", "srv")

    def _servers(self, test_image):
        boot_root = os.path.join(self.tmp.name, "boot")
        turbo_root = os.path.join(self.tmp.name, "turbo")
        os.makedirs(boot_root)
        os.makedirs(turbo_root)
        with open(test_image, "rb") as f, open(os.path.join(boot_root, TEST_IMAGE_NAME), "wb") as out:
            out.write(f.read())
        boot_load_table.write(turbo_root, [(TFTP_MODULE, self.tftp_module)])
        self.ns.start(["dnsmasq", "--no-daemon", "--log-dhcp", "--port=0", "--interface=srv", "--bind-interfaces",
                       f"--dhcp-leasefile={os.path.join(self.tmp.name, 'leases')}",
                       "--dhcp-range=10.9.0.0,static,255.255.255.0", "--dhcp-option=3",
                       f"--dhcp-option-force=152,{SERVER_ADDRESS}",
                       f"--dhcp-boot={TEST_IMAGE_NAME},,{SERVER_ADDRESS}",
                       "--enable-tftp", f"--tftp-root={boot_root}",
                       *[f"--dhcp-host={mac},{address}" for mac, address in zip(self.macs, self.addresses)]],
                      self.log("dnsmasq"))
        self.ns.wait_listening(67)
        self.ns.wait_listening(69)
        peer = self.ns.start([PYTHON, "-u", TFTP_PEER, "--root", turbo_root, "--bind", SERVER_ADDRESS,
                              "--octet-port", "0", "--turbo-port", "5150", "--log", self.log("turbo-transfers")],
                             self.log("turbo-peer"))
        peer.wait_for(r"ready \d+ 5150")

    def boot(self, name):
        """Starts the boards and waits until each has connected to the multicast
        boot (BOOTP, the image by TFTP, its boot-media module and "HostServer"
        come first); the caller kills them (`Qemu.kill`)."""
        boards = []
        try:
            for n in range(self.count):
                board = self.ns.qemu(self.minboot, memory=64, log_path=self.log(f"{name}-board{n + 1}"),
                                     name=f"board {n + 1}",
                                     extra_args=["-netdev", f"tap,id=n0,ifname=q{n},script=no,downscript=no",
                                                 "-device", f"tulip,netdev=n0,mac={self.macs[n]}"])
                boards.append(board.start())
            for board in boards:
                board.wait_for(r"MCCLIENT: connect 0\n", timeout=LOAD_TIMEOUT)
        except BaseException:
            for board in boards:
                board.kill()
            raise
        return boards

    def server_command(self, transport, modules, reports, extra=()):
        """The load server's command line: `transport` "udp" or "ether", the
        boards named by address or MAC with identities from 1, `modules` as
        FILE or FILE@include:IDS."""
        names = self.addresses if transport == "udp" else self.macs
        interface = SERVER_ADDRESS if transport == "udp" else "srv"
        return [PYTHON, "-u", LOAD_SERVER, "--transport", transport, "--interface", interface, "--client",
                "--reports", str(reports), "--bound", str(LOAD_TIMEOUT), "--rate", str(RATE),
                *[a for n, name in enumerate(names) for a in ("--board", f"{name}={n + 1}")],
                *[a for m in modules for a in ("--module", m)], *extra]
