"""BOOTP on two tulips, each on a tap of its own bridge in a network
namespace. br0 holds isc-dhcp-server; br1 has no server. eth0 gets its reply
directly, then relays eth1's request (its own address as giaddr, one hop);
the server asks for giaddr by ARP, the PROM answers, and the relayed reply
makes eth1 secondary. The server sends options 1, 2, 3, 4, 28, 150, 153 and
156 unrequested; PromDb and the console show what the PROM made of them.
The direct port is checked once more against dnsmasq. In the same set-up
netboot loads the boot-media test image from tftpd-hpa: after BOOTP each
port holds just the Ethernet glue's two channels, and the stack answers ping
and arping on both ports (Linux has an address on br1 too) while the image
waits for its boot load table from a server that is not there."""

import os
import re
import shutil
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.netns import Namespace, READY_TIMEOUT, skip_unless_possible, unique_name  # noqa: E402
from harness.pcap import frames  # noqa: E402

IMAGE = os.environ["BOOTP_SCENARIO_IMAGE"]
NETBOOT = os.path.join(os.environ["PROM_IMAGE_DIR"], "netboot")
BOOT_MEDIA_IMAGE = os.environ["BOOT_MEDIA_IMAGE"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
MAC0, MAC1 = "52:54:00:12:34:56", "52:54:00:12:34:57"
SERVER = "10.1.0.1"
ADDRESS0, ADDRESS1 = "10.1.0.10", "10.2.0.20"
TEST_IMAGE_PASS = 0x10

DHCPD_CONF = f"""
option tftp-loader code 150 = text;
option dump-servers code 153 = array of ip-address;
option ipc-priority code 156 = unsigned integer 32;
authoritative;
ddns-update-style none;
allow bootp;
shared-network rack {{
  subnet 10.1.0.0 netmask 255.255.255.0 {{
    option subnet-mask 255.255.255.0;
    option broadcast-address 10.1.0.255;
    option routers 10.1.0.254;
  }}
  subnet 10.2.0.0 netmask 255.255.255.0 {{
    option subnet-mask 255.255.255.0;
    option broadcast-address 10.2.0.255;
    option routers 10.2.0.254;
  }}
}}
host eth0 {{
  hardware ethernet {MAC0};
  fixed-address {ADDRESS0};{{filename}}
  option time-offset 3600;
  option time-servers 10.1.0.5, 10.1.0.6;
  option tftp-loader "10.1.1.1";
  option dump-servers 10.1.0.7;
  option ipc-priority 83886080;
  option dhcp-parameter-request-list 1, 2, 3, 4, 28, 150, 153, 156;
}}
host eth1 {{
  hardware ethernet {MAC1};
  fixed-address {ADDRESS1};
  option dhcp-parameter-request-list 1, 3, 28;
}}
"""


def log(name):
    return os.path.join(LOGS, f"bootp-relay-{name}.log")


def tulip(index, tap, mac):
    return ["-netdev", f"tap,id=n{index},ifname={tap},script=no,downscript=no",
            "-device", f"tulip,netdev=n{index},mac={mac},addr={4 + index}"]


def bootp_requests(pcap):
    """(source MAC, hops, giaddr, chaddr) of each BOOTP request in the capture."""
    out = []
    for f in frames(pcap):
        if len(f) >= 42 + 34 and f[12:14] == b"\x08\x00" and f[23] == 17 and struct.unpack_from(">H", f, 36)[0] == 67 \
                and f[42] == 1:
            out.append((f[6:12].hex(":"), f[45], ".".join(map(str, f[66:70])), f[70:76].hex(":")))
    return out


def arp_frames(pcap):
    """(operation, sender MAC, sender IP, target IP) of each ARP frame."""
    out = []
    for f in frames(pcap):
        if len(f) >= 42 and f[12:14] == b"\x08\x06":
            out.append((struct.unpack_from(">H", f, 20)[0], f[22:28].hex(":"), ".".join(map(str, f[28:32])),
                        ".".join(map(str, f[38:42]))))
    return out


def two_bridges(ns, tmp, filename=""):
    """br0 with isc-dhcp-server (eth0's entry naming `filename`, if given) and br1 without; a tap in each."""
    ns.add_bridge("br0")
    ns.add_bridge("br1")
    ns.add_tap("qtap0", bridge="br0")
    ns.add_tap("qtap1", bridge="br1")
    ns.add_veth("srvbr0", "srv0", bridge="br0", address=f"{SERVER}/24")
    conf, leases = os.path.join(tmp, "dhcpd.conf"), os.path.join(tmp, "dhcpd.leases")
    with open(conf, "w") as f:
        f.write(DHCPD_CONF.replace("{filename}", f'\n  filename "{filename}";' if filename else ""))
    open(leases, "w").close()
    server = ns.start(["dhcpd", "-4", "-d", "-f", "-cf", conf, "-lf", leases,
                       "-pf", os.path.join(tmp, "dhcpd.pid"), "srv0"], log("dhcpd"))
    server.wait_for(r"Server starting service\.")


class BootpRelay(unittest.TestCase):
    def test_two_ports_one_server_relaying_over_isc_dhcp_server(self):
        with Namespace(unique_name("nsbootp")) as ns, tempfile.TemporaryDirectory() as tmp:
            two_bridges(ns, tmp)
            pcap = os.path.join(tmp, "br0.pcap")
            dump = ns.tcpdump("br0", pcap, log("tcpdump"), "udp port 67 or udp port 68 or arp")
            board = ns.qemu(IMAGE, log_path=log("console"), name="bootp on two tulips",
                            extra_args=tulip(0, "qtap0", MAC0) + tulip(1, "qtap1", MAC1))
            board.start()
            board.wait_for(r"TESTIMAGE: bp_interfaces eth0:eth1\n"
                           rf"TESTIMAGE: bp_eth0_address {ADDRESS0}\n"
                           rf"TESTIMAGE: bp_eth0_serveraddress {SERVER}\n"
                           r"TESTIMAGE: bp_eth0_primary 1\n"
                           rf"TESTIMAGE: bp_eth1_address {ADDRESS1}\n"
                           rf"TESTIMAGE: bp_eth1_serveraddress {SERVER}\n"
                           r"TESTIMAGE: bp_eth1_primary 0\n", timeout=READY_TIMEOUT)
            outcome = board.wait_exit(timeout=READY_TIMEOUT)
            text = board.text()
            dump.stop()
            requests = bootp_requests(pcap)
            arps = arp_frames(pcap)

        self.assertEqual((outcome.kind, outcome.value), ("debug-exit", TEST_IMAGE_PASS), text)
        for line in (f"eth0 inet {ADDRESS0} broadcast 10.1.0.255 netmask 255.255.255.0 \n",
                     f"eth1 inet {ADDRESS1} broadcast 10.2.0.255 netmask 255.255.255.0 \n",
                     "TFTP koral loaders, 10.1.1.1\n", "NTP servers, 10.1.0.5:10.1.0.6\n", "NTP Offset, 3600\n",
                     "Dump Server addresses, 10.1.0.7\n", "IPC priority, eth0, priority: 5\n",
                     "Internal Communication Devices, eth0\n"):
            self.assertIn(line, text)
        # eth0 asks for itself, then for eth1 with its own address as gateway and one hop.
        self.assertIn((MAC0, 0, "0.0.0.0", MAC0), requests)
        self.assertIn((MAC0, 1, ADDRESS0, MAC1), requests)
        # The server asks for the relay's address; the PROM answers from eth0.
        self.assertIn((1, None, None, ADDRESS0), [(op, None, None, target) for op, _, _, target in arps if op == 1])
        self.assertIn((2, MAC0, ADDRESS0), [(op, mac, ip) for op, mac, ip, _ in arps if op == 2])

    def test_netboot_holds_the_glues_channels_and_answers_on_both_ports(self):
        with Namespace(unique_name("nsbootq")) as ns, tempfile.TemporaryDirectory() as tmp:
            two_bridges(ns, tmp, filename="bootmedia.bin")
            ns.add_veth("lnxbr1", "lnx1", bridge="br1", address="10.2.0.1/24")
            served = os.path.join(tmp, "tftp")
            os.mkdir(served)
            shutil.copy(BOOT_MEDIA_IMAGE, os.path.join(served, "bootmedia.bin"))
            ns.start(["in.tftpd", "--foreground", "--listen", "--address", f"{SERVER}:69", "--user", "root",
                      "--secure", served], log("tftpd"))
            ns.wait_listening(69)
            board = ns.qemu(NETBOOT, log_path=log("netboot-console"), name="netboot on two tulips",
                            extra_args=tulip(0, "qtap0", MAC0) + tulip(1, "qtap1", MAC1))
            board.start()
            board.wait_for(r"TESTIMAGE: connecting TftpFileBoot", timeout=READY_TIMEOUT)
            for port in ("eth0", "eth1"):
                self.assertRegex(board.text(), rf"TESTIMAGE: {port} channels( 0800 0806| 0806 0800)\n")
            for address, mac, linux in ((ADDRESS0, MAC0, "srv0"), (ADDRESS1, MAC1, "lnx1")):
                with self.subTest(port=address):
                    ping = ns.run(["ping", "-c", "2", "-W", "5", "-I", linux, address], timeout=60)
                    self.assertIn("2 received", ping.stdout, ping.stdout + board.text()[-2000:])
                    arping = ns.run(["arping", "-c", "2", "-w", "10", "-I", linux, address], timeout=60)
                    replies = re.findall(r"reply from [\d.]+ \[([0-9A-Fa-f:]+)\]", arping.stdout)
                    self.assertEqual([m.lower() for m in replies], [mac] * 2, arping.stdout)
            self.assertIn(f"eth1 inet {ADDRESS1} broadcast 10.2.0.255 netmask 255.255.255.0 \n", board.text())

    def test_the_direct_port_against_dnsmasq(self):
        with Namespace(unique_name("nsdnsm")) as ns, tempfile.TemporaryDirectory() as tmp:
            ns.add_bridge("br0")
            ns.add_tap("qtap0", bridge="br0")
            ns.add_veth("srvbr0", "srv0", bridge="br0", address=f"{SERVER}/24")
            server = ns.start(["dnsmasq", "--no-daemon", "--log-dhcp", "--port=0", "--interface=srv0",
                               "--bind-interfaces", f"--dhcp-leasefile={os.path.join(tmp, 'leases')}",
                               "--dhcp-range=10.1.0.0,static,255.255.255.0",
                               f"--dhcp-host={MAC0},{ADDRESS0}", "--dhcp-boot=koral/boot.img",
                               "--dhcp-option-force=3,10.1.0.254", "--dhcp-option-force=28,10.1.0.255",
                               "--dhcp-option-force=152,10.1.1.2"],
                              log("dnsmasq"))
            ns.wait_listening(67)
            board = ns.qemu(IMAGE, log_path=log("dnsmasq-console"), name="bootp on dnsmasq",
                            extra_args=tulip(0, "qtap0", MAC0))
            board.start()
            board.wait_for(r"TESTIMAGE: bp_interfaces eth0\n"
                           rf"TESTIMAGE: bp_eth0_address {ADDRESS0}\n"
                           rf"TESTIMAGE: bp_eth0_serveraddress {SERVER}\n"
                           r"TESTIMAGE: bp_eth0_primary 1\n"
                           r"TESTIMAGE: bp_eth0_fileName koral/boot\.img\n", timeout=READY_TIMEOUT)
            outcome = board.wait_exit(timeout=READY_TIMEOUT)
            text = board.text()
            server_log = server.output()
        self.assertEqual((outcome.kind, outcome.value), ("debug-exit", TEST_IMAGE_PASS), text + server_log)
        self.assertIn(f"eth0 inet {ADDRESS0} broadcast 10.1.0.255 netmask 255.255.255.0 \n", text)
        # Option 152 sent as an address serves as the loader's address as it stands.
        self.assertIn("TFTP koral loaders, 10.1.1.2\n", text)


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
