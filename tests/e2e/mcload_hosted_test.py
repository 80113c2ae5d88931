"""Multicast loading by raw Ethernet and by UDP: three hosted_minboot boards, each
running the multicast test client as its loaded system, on taps of one
bridge in a network namespace; the test load server behind a veth on that
bridge. The server sends its manifest and modules of 64 bytes, 1 MB and 4 MB
(the 1 MB one only to boards 1 and 3), every board checks the digests of its
modules, reports back and prints PASS. A second run loses frames on ingress
(nftables: 2 % of the server's, 10 % of each board's; by UDP single
fragments, so the boards give incomplete reassemblies back), a third
duplicates, reorders and delays frames (the tap knob, seeded), and both
still give whole modules. By UDP the boards
take their addresses by BOOTP from dnsmasq, the third board holds
"Processor_num" 7 and goes by "a.b.c.d:7" alone, tshark sees their 64-byte
Establish (repeated while the server is not there yet) and the server's
8000-byte datagrams in six fragments, and with
the bridge snooping IGMP (its own querier on) the group's data reaches the
boards' ports and no other."""

import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.mcload_modules import write_modules  # noqa: E402
from harness.netns import READY_TIMEOUT, Namespace, skip_unless_possible, unique_name  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers", "mcload"))
import codec  # noqa: E402

SERVER = os.path.join(HERE, "..", "peers", "mcload", "server.py")
HOSTED_MINBOOT = os.environ["HOSTED_MINBOOT"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
MACS = ["02:00:00:00:4d:01", "02:00:00:00:4d:02", "02:00:00:00:4d:03"]
SERVER_ADDRESS = "10.9.0.1"
BOARD_ADDRESSES = ["10.9.0.11", "10.9.0.12", "10.9.0.13"]
# The third board's "Processor_num": it goes by its address and this text.
PROCESSOR_NUM = "7"
GROUP = "239.1.2.3"  # the server's data group


def log(name):
    return os.path.join(LOGS, f"mcload-hosted-{name}.log")


def counters(output):
    """A board's stack counters, printed as "| NAME VALUE" lines when its client ends."""
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"^\| (\w+) (\d+)$", output, re.M)}


class ThreeBoards:
    """The bridge, the boards' taps, the server's veth and the modules;
    `transport_args`, `board_options` and `board_names` tell the transports
    apart, and so do `kind` (in the logs' names), `stacks_took_spare_fragments`
    and `lost_fragments_were_given_back`."""

    def setUp(self):
        self.ns = Namespace(unique_name("mcl"))
        self.addCleanup(self.ns.remove)
        self.ns.add_bridge("br0")
        for n in range(3):
            self.ns.add_tap(f"t{n}", bridge="br0")
        self.ns.add_veth("srvb", "srv", bridge="br0")
        self.files = write_modules(LOGS, "mcload")

    def load(self, name, extra=(), board_args=(), before_server=None):
        """One run (`before_server` is called once the boards started); answers
        the server and the boards' outputs."""
        boards = [self.ns.start([HOSTED_MINBOOT, "--tap", f"t{n},{MACS[n]}", *self.board_options(n), "--mcclient",
                                 *board_args], log(f"{self.kind}-{name}-board{n + 1}")) for n in range(3)]
        if before_server:
            before_server()
        server = self.ns.start(
            [sys.executable, SERVER, *self.transport_args, "--client", "--reports", "3", "--bound", "600",
             *[a for n in range(3) for a in ("--board", f"{self.board_names[n]}={n + 1}")],
             "--module", self.files[0], "--module", self.files[1] + "@include:1,3", "--module", self.files[2],
             *extra], log(f"{self.kind}-{name}-server"))
        self.assertEqual(server.wait_exit(timeout=600), 0, server.output()[-3000:])
        outputs = []
        for n, board in enumerate(boards):
            self.assertEqual(board.wait_exit(timeout=READY_TIMEOUT), 0, board.output()[-3000:])
            out = board.output()
            outputs.append(out)
            self.assertIn(f"MCCLIENT: connected as processor {n + 1}", out)
            self.assertIn("MCCLIENT: module mcload-m4m.bin 4194304 bytes digest ok", out)
            self.assertEqual("MCCLIENT: module mcload-m1m.bin 1048576 bytes digest ok" in out, n != 1)
            self.assertIn("MCCLIENT: PASS", out)
        reports = [line for line in server.output().splitlines() if line.startswith("report ")]
        self.assertEqual(sorted(reports), [f"report {n} report processor {n} modules {2 + (n != 2)} of "
                                           f"{2 + (n != 2)} PASS" for n in (1, 2, 3)])
        return server, outputs

    def test_losses_on_ingress_are_repaired(self):
        # The server's frames are lost where they enter the bridge (2 %), the
        # boards' where they leave their taps (10 %); fixed rates, both transports.
        to_boards = self.ns.drop_ingress("srvb", 0.02)
        from_boards = [self.ns.drop_ingress(f"t{n}", 0.1) for n in range(3)]
        server, outputs = self.load("loss")
        summary = json.loads([line for line in server.output().splitlines() if line.startswith("summary ")][-1][8:])
        self.assertGreater(to_boards.dropped(), 0)
        self.assertGreater(sum(d.dropped() for d in from_boards), 0)
        self.assertGreater(summary["repair_frames"], 0)
        given_back = [counters(out)["IpReasmGivenBack"] for out in outputs]
        print(f"{self.kind} loss run: {summary['repair_frames']} repair frames, {summary['rounds']} rounds, "
              f"reassemblies given back {given_back}", file=sys.stderr)
        self.lost_fragments_were_given_back(given_back)

    def test_duplicated_reordered_and_delayed_frames_still_give_whole_modules(self):
        # The tap knob, both directions, seed 7: 5 % of the frames go out twice,
        # 5 % behind their follower and 5 % 2 ms late.
        _server, outputs = self.load("knob", board_args=("--impair", "5,5,7,5,2000"))
        self.stacks_took_spare_fragments(outputs)


class EtherThreeBoards(ThreeBoards, unittest.TestCase):
    kind = "ether"
    transport_args = ("--transport", "ether", "--interface", "srv")
    board_names = MACS

    def board_options(self, n):
        return ("--promdb", "bp_interfaces=")

    def stacks_took_spare_fragments(self, outputs):
        pass  # the frames go from the port to the transport; no stack counts them

    def lost_fragments_were_given_back(self, given_back):
        pass  # no fragments

    def test_three_boards_load_by_raw_ethernet(self):
        self.load("plain")


class UdpThreeBoards(ThreeBoards, unittest.TestCase):
    kind = "udp"
    transport_args = ("--transport", "udp", "--interface", SERVER_ADDRESS,
                      # Records that name the third board by its address alone or by another
                      # processor text come first in every ICONN: it must take neither.
                      "--decoy", f"{BOARD_ADDRESSES[2]}=9", "--decoy", f"{BOARD_ADDRESSES[2]}:8=8")
    board_names = BOARD_ADDRESSES[:2] + [f"{BOARD_ADDRESSES[2]}:{PROCESSOR_NUM}"]

    def board_options(self, n):
        return ("--promdb", f"Processor_num={PROCESSOR_NUM}") if n == 2 else ()

    def stacks_took_spare_fragments(self, outputs):
        # A datagram takes at most six fragments: more fragments than six a
        # reassembled datagram are pieces of datagrams that lost one of theirs,
        # or copies (without either there are a few less, the modules' last
        # datagrams being shorter); a refused fragment counts as a failed
        # reassembly.
        stacks = [counters(out) for out in outputs]
        self.assertTrue(any(c["IpReasmReqds"] > 6 * c["IpReasmOKs"] or c["IpReasmFails"] for c in stacks), stacks)

    def lost_fragments_were_given_back(self, given_back):
        # At 2 % of some 4000 fragments lost, the pieces of incomplete
        # datagrams fill the buffers reassembly may take many times over: each
        # board gives the longest waiting back to take new datagrams.
        self.assertTrue(all(n > 0 for n in given_back), given_back)

    def setUp(self):
        super().setUp()
        self.ns.ip("addr", "add", f"{SERVER_ADDRESS}/24", "dev", "srv")
        self.ns.ip("route", "add", "224.0.0.0/4", "dev", "srv")
        self.ns.bootp_server("srv", list(zip(MACS, BOARD_ADDRESSES)), log("dnsmasq"), ["--dhcp-option=3"])

    def fields(self, capture, display_filter, *names):
        """The capture's packets matching `display_filter`, as tuples of `names`."""
        out = subprocess.run(["tshark", "-r", capture, "-n", "-Y", display_filter, "-T", "fields",
                              *[a for n in names for a in ("-e", n)]], capture_output=True, text=True, timeout=300)
        return [tuple(line.split("\t")) for line in out.stdout.splitlines() if line]

    def dumpcap(self, interface, capture_filter):
        """dumpcap on `interface` into a pcap in the log dir; returns it and the file once it captures."""
        capture = log(f"udp-{interface}").replace(".log", ".pcap")
        dumpcap = self.ns.start(["dumpcap", "-i", interface, "-w", capture, "-f", capture_filter],
                                log(f"udp-dumpcap-{interface}"))
        dumpcap.wait_for(r"Capturing on")
        return dumpcap, capture

    def test_three_boards_load_by_udp(self):
        dumpcap, capture = self.dumpcap("srv", "udp or (ip[6:2] & 0x1fff != 0)")
        announces = self.ns.capture("srv", "udp dst port 5011", ["ip.src"], log("udp-establish"))

        def announced_twice():
            # Unanswered, each board repeats its Establish.
            for address in BOARD_ADDRESSES:
                announces.wait_for(rf"(?m)^{re.escape(address)}$[\s\S]*^{re.escape(address)}$")

        _server, outputs = self.load("plain", before_server=announced_twice)
        dumpcap.stop()
        announces.stop()

        self.assertIn("MCCLIENT: connected as processor 3", outputs[2])
        establishes = self.fields(capture, "udp.dstport == 5011 && ip.dst == 225.0.0.2", "ip.src", "udp.length",
                                  "udp.payload")
        for address, name in zip(BOARD_ADDRESSES, self.board_names):
            mine = [e for e in establishes if e[0] == address]
            self.assertGreaterEqual(len(mine), 1, establishes)
            self.assertEqual(mine[0][1], str(8 + codec.CONNECT_SIZE))
            message = codec.ConnectMessage.decode(bytes.fromhex(mine[0][2].replace(":", "")))
            self.assertEqual(message.opcode, codec.ESTABLISH)
            self.assertEqual(message.string_id.rstrip(b"\0").decode(), name)
        data = self.fields(capture, f"ip.src == {SERVER_ADDRESS} && udp.length == 8008", "ip.fragment.count")
        self.assertGreater(len(data), 0)
        self.assertEqual({d[0] for d in data}, {"6"})

    def test_snooping_bridge_gives_the_group_data_only_to_ports_that_joined(self):
        # The bridge snoops IGMP with its own querier (a query a second; its
        # wait before filtering is taken when the bridge comes up, so it is
        # taken down and up again); a fourth port, which joins nothing, listens
        # to every IPv4 multicast frame.
        self.ns.ip("link", "set", "br0", "type", "bridge", "mcast_snooping", "1", "mcast_querier", "1",
                   "mcast_query_interval", "100", "mcast_query_response_interval", "100",
                   "mcast_startup_query_interval", "100")
        self.ns.ip("link", "set", "br0", "down")
        self.ns.ip("link", "set", "br0", "up")
        self.ns.add_veth("spyb", "spy", bridge="br0")
        spy = self.ns.capture("spy", "ip multicast", ["ip.src", "ip.dst", "igmp.type"], log("udp-spy"))
        # The bridge filters once its querier has been at work for a response
        # interval: three general queries span two.
        spy.wait_for(r"(\t224\.0\.0\.1\t0x0*11\n[\s\S]*){3}")
        mdb = self.ns.start(["sh", "-c", "while :; do bridge mdb show dev br0; sleep 0.3; done"], log("udp-mdb"))
        self.load("snoop")
        mdb.stop()
        spy.stop()

        heard = [line.split("\t") for line in spy.output().splitlines() if line.count("\t") == 2]
        self.assertTrue(any(dst == "224.0.0.1" for _src, dst, _type in heard), heard)
        self.assertEqual([h for h in heard if h[1] == GROUP and not h[2]], [])  # IGMP aside
        joined = set(re.findall(rf"port (\S+) grp {re.escape(GROUP)}\b", mdb.output()))
        self.assertEqual(joined, {"t0", "t1", "t2"})


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
