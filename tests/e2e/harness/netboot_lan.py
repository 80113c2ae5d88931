"""netboot's network in a namespace: a tulip on a tap bridged with Linux
behind a veth (harness.netns.Lan), dnsmasq answering BOOTP with the file to
load and the server's address, the TFTP test peer (tests/peers) on Linux's
address, and QEMU on the tap with a filter-dump of the board's frames."""

import os
import struct

from harness.netns import Lan
from harness.pcap import frames

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers", "tftp_peer.py")


class NetbootLan(Lan):
    def __init__(self, namespace, work_dir, subnet, mac, boot_file, log_path, options=()):
        """`subnet` is the first three octets: Linux is .1, the board .2; `options` are
        dnsmasq's forced options ("152,10.0.0.1")."""
        self.linux, self.board_address, self.mac = f"{subnet}.1", f"{subnet}.2", mac
        super().__init__(namespace, f"{self.linux}/24", tap="qtap0")
        namespace.start(["dnsmasq", "--no-daemon", "--log-dhcp", "--port=0", f"--interface={self.linux_if}",
                         "--bind-interfaces", f"--dhcp-leasefile={os.path.join(work_dir, 'leases')}",
                         f"--dhcp-range={subnet}.0,static,255.255.255.0", f"--dhcp-host={mac},{self.board_address}",
                         f"--dhcp-boot={boot_file},,{self.linux}"] +
                        [f"--dhcp-option-force={option}" for option in options], log_path)
        namespace.wait_listening(67)

    def peer(self, root, log_path, retransmit=1.0, knobs=()):
        """The TFTP peer serving `root` ("octet" on 69, "turboOctet" on 5150), its knobs set."""
        peer = self.namespace.start(["/usr/bin/python3", "-u", PEER, "--root", root, "--bind", self.linux,
                                     "--octet-port", "69", "--turbo-port", "5150", "--retransmit", str(retransmit)],
                                    log_path)
        peer.wait_for(r"ready 69 5150\n")
        for knob in knobs:
            mark = len(peer.output())
            peer.send(knob)
            peer.wait_for(r"ok\n", start=mark)
        return peer

    def qemu(self, image, log_path, pcap_path, name="netboot"):
        """QEMU with `image` on the tap (not started), the board's frames dumped to `pcap_path`."""
        return self.namespace.qemu(image, log_path=log_path, name=name,
                                   extra_args=["-netdev", f"tap,id=n0,ifname={self.tap},script=no,downscript=no",
                                               "-device", f"tulip,netdev=n0,mac={self.mac}",
                                               "-object", f"filter-dump,id=d0,netdev=n0,file={pcap_path}"])


class Datagram:
    """A UDP datagram of a capture: who sent it, its ports and its TFTP fields."""

    def __init__(self, frame, board_address):
        header = (frame[14] & 0x0F) * 4
        self.source = ".".join(map(str, frame[26:30]))
        udp = frame[14 + header:]
        self.sport, self.dport, length = struct.unpack_from("!HHH", udp)
        self.payload = udp[8:length]
        self.opcode = struct.unpack_from("!H", self.payload)[0] if len(self.payload) >= 2 else None
        self.block = struct.unpack_from("!H", self.payload, 2)[0] if len(self.payload) >= 4 else None
        self.from_board = self.source == board_address

    def __repr__(self):
        return f"{self.source}:{self.sport}->{self.dport} op {self.opcode} block {self.block} len {len(self.payload)}"


def udp_datagrams(pcap_path, board_address):
    """The UDP datagrams of a board's capture but BOOTP's, in order."""
    out = []
    for frame in frames(pcap_path):
        if len(frame) >= 42 and frame[12:14] == b"\x08\x00" and frame[23] == 17:
            datagram = Datagram(frame, board_address)
            if 67 not in (datagram.sport, datagram.dport):
                out.append(datagram)
    return out
