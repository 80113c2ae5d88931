"""The boot administrator publishes, initialises and starts the drivers in
their fixed order, prints its memory lines and banner, answers Ctrl-C with the
debug monitor, and hands the board to the image it loads."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.prom import HANDED_ON, LONE_TULIP, boot  # noqa: E402

# The Ethernet drivers' publish runs the PCI scan, whose trigger-mode lines come between,
# and the 8255x driver names an Intel card it does not drive.
PCI_SCAN_LINES = (r"(?:irq \d+ is edge triggered, switch to level\n|"
                  r"Unknown Intel PCI ethernet chip type [0-9a-f]{4} detected: not configured\.\n)*")
# Both PROMs boot with a tulip (their BOOTP needs a port): the Tulip driver finds it
# (the lines between name what it set up in the PCI header) and publishes eth0.
TULIP_LINES = (r"Found DEC21142 at I/O 0x[0-9a-f]+, IRQ \d+, [^\n]*\n(?:(?!ethernetAddress)[^\n]*\n)*"
               r"ethernetAddress = (?:[0-9a-f]{2}:){5}[0-9a-f]{2}\n"
               "Driver eth0 published\n")
# After it, netboot publishes its BSD stack's drivers and minboot "lo" and "Inet".
STACK_LINES = {"netboot": "Driver bsdEnv published\nDriver ifEthGlue published\nDriver InetProtos published\n"
                          "Driver IPv4Drv published\nDriver sockDrv published\nDriver RoutingTable published\n"
                          "Driver IfNet published\nDriver SockDomainReg published\nDriver BsdSock published\n",
               "minboot": "Driver lo published\nDriver Inet published\n"}
# minboot publishes its socket driver's two records just before the console.
SOCKET_LINES = {"netboot": "", "minboot": "Driver sockDrv published\nDriver sockReg published\n"}
# After the boot media table the PROMs publish their boot-media drivers: the TFTP
# file boot, and in minboot the multicast boot driver and its two transports.
BOOT_MEDIA_LINES = {"netboot": "Driver TftpFileBoot published\n",
                    "minboot": "Driver TftpFileBoot published\nDriver MultiProtocolDriver published\n"
                               "Driver MultiCastBootEthernetDriver published\n"
                               "Driver MultiCastBootUdpDriver published\n"}


def published_in_order(variant):
    return ("Driver BootMediaTable published\n"
            "Driver HostServer published\n"
            "Driver KernelExecutionSupport published\n" + BOOT_MEDIA_LINES[variant] +
            PCI_SCAN_LINES + TULIP_LINES + STACK_LINES[variant] + PCI_SCAN_LINES +
            SOCKET_LINES[variant] + "Driver Console published\n")


BANNER = ("-----> Koral 5.0 Primary Bootstrapper.\n"
          r"-----> Compilation time: \w{3} [ \d]\d \d{4} \d\d:\d\d:\d\d\n"
          r"----->   Cpu rev: Pentium\.\n"
          r"----->   MMU rev: Pentium\.\n"
          r"-----> Board rev: PC board\.\n")
TEST_IMAGE_PASS = 0x10


class BootAdministrator(unittest.TestCase):
    def test_drivers_memory_lines_and_banner(self):
        for variant, segment in (("netboot", "0x1a2000"), ("minboot", "0x1a1800")):
            with self.subTest(variant=variant), boot(variant, 64, "bootadm-") as board:
                board.wait_for(published_in_order(variant))
                board.wait_for(rf"-----> System Memory at address {segment}, 30 Mbytes\.\n"
                               r"-----> Total amount of memory reported, 30 Mbytes\.\n" + BANNER)
                board.wait_for(HANDED_ON[variant])

    def test_ctrl_c_opens_the_debug_monitor(self):
        # No BOOTP server answers on a lone tulip, so the board stays up, asking.
        with boot("netboot", 64, "monitor-", network=LONE_TULIP) as board:
            board.wait_for(r"eth0: running 100BaseTx, FullDuplex\n")
            board.send("\x03")
            board.wait_for(r"\n   \(int\) DMon > $")
            board.send("Dw 180000 1\r")
            board.wait_for(r"Dw 180000 1\r?\n\r?\n00180000 -- 00000100 \r?\n")
            board.send("?\r")
            area = int(board.wait_for(r"\(TestArea = ([0-9a-f]{8})\)").group(1), 16)
            board.send(f"Eb {area + 3:x} 5a\r")
            board.wait_for(rf"Writing byte: addr = {area + 3:08x}, Value = 5a \r?\n")
            board.send(f"Db {area + 3:x} 1\r")
            board.wait_for(rf"\n{area & ~15:08x} -- {'   ' * ((area + 3) & 15)}5a \r?\n")
            board.send("r")
            board.wait_for(r"Resume\.\.\.\r?\n")
            board.send("\x03")
            board.wait_for(r"(?s)Resume\.\.\.\n.*   \(int\) DMon > $")
            board.send("q")
            board.wait_for(r"Bye bye\.\.\.\r?\n\r?\n\r?Cannot continue\.\n\nReloading\.\.\.\.\n")
            self.assertEqual(board.wait_exit().kind, "reset")

    def test_the_loaded_image_finds_what_the_prom_left(self):
        with boot("netboot_testimage", 64, "testimage-", image_dir=os.environ["TEST_IMAGE_PROM_DIR"]) as board:
            board.wait_for(r"TESTIMAGE: interface version 0x400\n")
            board.wait_for(r"TESTIMAGE: driver KernelExecutionSupport found\n"
                           r"TESTIMAGE: driver HostServer found\n")
            board.wait_for(r"TESTIMAGE: PromDb TCMem 4 bytes\n"
                           r"TESTIMAGE: BootMediaTable 6 entries, entry 1 TftpFileBoot \"bootLT\" active 1\n"
                           r"TESTIMAGE: PASS\n")
            outcome = board.wait_exit()
            self.assertEqual((outcome.kind, outcome.value), ("debug-exit", TEST_IMAGE_PASS))


if __name__ == "__main__":
    unittest.main(verbosity=2)
