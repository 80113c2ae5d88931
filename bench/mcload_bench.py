"""Benchmark of the multicast loading: an 8 MB file from the test load server
to 1 and 8 hosted_minboot boards by raw Ethernet and by UDP, without loss
and with 2 % loss (nftables ingress drops on the server's veth and on each
board's tap), against Debian's udpcast (udp-sender, udp-receiver) carrying
the same file to as many receivers, each in a network namespace of its
own, on the same kind of bridge. Prints a table: seconds, bytes on the wire
(the bridge's counters), repair frames, and the ratio of seconds to
udpcast's.

Loss is of the protocol's own units: frames by raw Ethernet and for
udpcast (whose datagrams fit a frame), whole datagrams by UDP (the
server's 8000-byte datagrams go in six fragments; a lost fragment holds
the rest in the board's buffers for its 30 s reassembly time, and at 2 %
of the fragments minboot's stack refuses reassembly most of the run).
Seconds count from the server's start, the boards already started: by
UDP they include the wait for a board's next Establish (every 3 s) when its
first came before the server listened.
Benchmarks are measured, never asserted; the run fails only when a
transfer does not complete."""

import hashlib
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness.netns import Namespace, datagram_share, skip_unless_possible, unique_name  # noqa: E402

SERVER = os.path.join(HERE, "..", "tests", "peers", "mcload", "server.py")
HOSTED_MINBOOT = os.environ["HOSTED_MINBOOT"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
SIZE = 8 << 20
BOUND = 900


def wire_bytes(ns, device):
    out = ns.run(["cat", f"/sys/class/net/{device}/statistics/rx_bytes",
                  f"/sys/class/net/{device}/statistics/tx_bytes"], check=True).stdout.split()
    return int(out[0]) + int(out[1])


def payload(path):
    with open(path, "wb") as f:
        block = hashlib.sha256(b"mcload bench").digest() * 2048
        for _ in range(SIZE // len(block)):
            f.write(block)


def mcload_run(path, receivers, loss, transport):
    ns = Namespace(unique_name("mcb"))
    try:
        ns.add_bridge("br0")
        ns.add_veth("srvb", "srv", bridge="br0")
        macs = [f"02:00:00:00:5b:{n + 1:02x}" for n in range(receivers)]
        for n in range(receivers):
            ns.add_tap(f"t{n}", bridge="br0")
        udp = transport == "udp"
        if udp:
            addresses = [f"10.78.0.{n + 11}" for n in range(receivers)]
            ns.ip("addr", "add", "10.78.0.1/24", "dev", "srv")
            ns.ip("route", "add", "224.0.0.0/4", "dev", "srv")
            ns.bootp_server("srv", list(zip(macs, addresses)), os.path.join(LOGS, "mcload-bench-dnsmasq.log"),
                            ["--dhcp-option=3"])
            server_args, board_args, names = ["--interface", "10.78.0.1"], [], addresses
        else:
            server_args, board_args, names = ["--interface", "srv"], ["--promdb", "bp_interfaces="], macs
        drops = []
        if loss:
            share = {"match": datagram_share(loss)} if udp else {"probability": loss}
            drops = [ns.drop_ingress(device, **share) for device in ["srvb"] + [f"t{n}" for n in range(receivers)]]
        before = wire_bytes(ns, "srvb")
        boards = [ns.start([HOSTED_MINBOOT, "--tap", f"t{n},{macs[n]}", *board_args, "--mcclient"],
                           os.path.join(LOGS, f"mcload-bench-board{n + 1}.log")) for n in range(receivers)]
        start = time.monotonic()
        server = ns.start([sys.executable, SERVER, "--transport", transport, *server_args, "--client",
                           "--reports", str(receivers), "--bound", str(BOUND), "--module", path,
                           *[a for n in range(receivers) for a in ("--board", f"{names[n]}={n + 1}")]],
                          os.path.join(LOGS, "mcload-bench-server.log"))
        if server.wait_exit(timeout=BOUND) != 0:
            raise AssertionError(server.output()[-2000:])
        seconds = time.monotonic() - start
        for board in boards:
            if board.wait_exit(timeout=120) != 0:
                raise AssertionError(board.output()[-2000:])
        summary = [line for line in server.output().splitlines() if line.startswith("summary ")][-1]
        stats = json.loads(summary.split(" ", 1)[1])
        dropped = sum(d.dropped() for d in drops)
        return seconds, wire_bytes(ns, "srvb") - before, stats["repair_frames"], dropped
    finally:
        ns.remove()


def udpcast_run(path, receivers, loss):
    hub = Namespace(unique_name("ucb"))
    spokes = []
    try:
        hub.add_bridge("br0")
        hub.add_veth("srvb", "srv", bridge="br0")
        hub.ip("addr", "add", "10.77.0.1/24", "brd", "+", "dev", "srv")  # udpcast asks its peers by broadcast
        hub.ip("route", "add", "224.0.0.0/4", "dev", "srv")
        for n in range(receivers):
            spoke = Namespace(unique_name(f"ucr{n}"))
            spokes.append(spoke)
            hub.ip("link", "add", f"r{n}b", "type", "veth", "peer", "name", f"r{n}")
            hub.ip("link", "set", f"r{n}", "netns", spoke.name)
            hub.ip("link", "set", f"r{n}b", "master", "br0")
            hub.ip("link", "set", f"r{n}b", "up")
            spoke.ip("addr", "add", f"10.77.0.{n + 10}/24", "brd", "+", "dev", f"r{n}")
            spoke.ip("link", "set", f"r{n}", "up")
            spoke.ip("route", "add", "224.0.0.0/4", "dev", f"r{n}")
        drops = []
        if loss:
            drops = [hub.drop_ingress("srvb", loss)] + [hub.drop_ingress(f"r{n}b", loss) for n in range(receivers)]
        outs = [os.path.join(LOGS, f"udpcast-out{n}.bin") for n in range(receivers)]
        receivers_p = [spoke.start(["udp-receiver", "--file", outs[n], "--interface", f"r{n}", "--nokbd",
                                    "--exit-wait", "1000"], os.path.join(LOGS, f"udpcast-receiver{n}.log"))
                       for n, spoke in enumerate(spokes)]
        before = wire_bytes(hub, "srvb")
        start = time.monotonic()
        sender = hub.start(["udp-sender", "--file", path, "--interface", "srv", "--nokbd", "--min-receivers",
                            str(receivers), "--max-bitrate", "200m"], os.path.join(LOGS, "udpcast-sender.log"))
        if sender.wait_exit(timeout=BOUND) != 0:
            raise AssertionError(sender.output()[-2000:])
        seconds = time.monotonic() - start
        for r in receivers_p:
            r.wait_exit(timeout=60)
        digest = hashlib.sha256(open(path, "rb").read()).hexdigest()
        for out in outs:
            if hashlib.sha256(open(out, "rb").read()).hexdigest() != digest:
                raise AssertionError(f"udpcast: {out} differs")
            os.remove(out)
        dropped = sum(d.dropped() for d in drops)
        return seconds, wire_bytes(hub, "srvb") - before, None, dropped
    finally:
        for spoke in spokes:
            spoke.remove()
        hub.remove()


def main():
    skip_unless_possible()
    path = os.path.join(LOGS, "mcload-bench-8m.bin")
    payload(path)
    rows = []
    for receivers in (1, 8):
        for loss in (0.0, 0.02):
            base = udpcast_run(path, receivers, loss)
            rows.append(("udpcast", receivers, loss, *base, 1.0))
            for transport in ("ether", "udp"):
                mine = mcload_run(path, receivers, loss, transport)
                rows.append((f"mcload {transport}", receivers, loss, *mine, mine[0] / base[0]))
    print(f"{'run':14} {'recv':>4} {'loss':>5} {'seconds':>8} {'wire bytes':>12} {'repairs':>8} {'dropped':>8} "
          f"{'ratio':>6}")
    for name, receivers, loss, seconds, wire, repairs, dropped, ratio in rows:
        print(f"{name:14} {receivers:4} {loss:5.0%} {seconds:8.2f} {wire:12} {repairs if repairs is not None else '-':>8} "
              f"{dropped:8} {ratio:6.2f}")
    os.remove(path)


if __name__ == "__main__":
    main()
