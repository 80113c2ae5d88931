"""Benchmark of the multicast loading: an 8 MB file from the test load server
to 1 and 8 hosted_minboot boards by raw Ethernet and by UDP, without loss
and with 2 % random loss of frames (nftables ingress drops on the server's
veth and on each board's tap; by UDP the server sends frames of 1472 bytes,
each one unfragmented datagram like udpcast's), against Debian's udpcast
(udp-sender, udp-receiver) carrying the same file to as many receivers, each
in a network namespace of its own, on the same kind of bridge, with the same
drops.

The load server starts first, then the boards; a run counts from the time
every board had sent its first frame (by UDP its first Establish; by raw
Ethernet its answer to the first ICONN): a board's start-up and BOOTP are
not the loading's. Its phases come from the
server's summary: connect (to every board alive), data (first data frame to
the last module acknowledged by every board), of which repairs (from each
module's first ETR), and reports (to every board's report and DISCN).
udpcast's data phase is taken from a capture on the sender's interface (its
first to its last data frame of over 1000 bytes); the same capture runs
beside the load server, whose data frames on the wire are counted the same
way ("on wire": its data phase without the first, small module and the
last round's answers). udpcast's whole run is the sender's run, the
receivers already waiting. A run that does not complete within its
bound (a udp-sender that hangs waiting for a receiver) is reported as
failed.

Prints, for each receiver count and loss, the rows of udpcast and of both
transports: seconds of the whole run and of its phases, bytes on the wire
(the server veth's counters), repair frames, frames dropped, and the ratios
to udpcast's of the whole run, the data phase and the data on the wire. Benchmarks are measured,
never asserted; the run fails only when a transfer does not complete.
Each board's tap holds TAP_QUEUE frames for it: a board is a process here,
which on a busy machine can wait its turn for longer than the tap's
default 1000 frames last.
Options: --rounds N (repeat the table), --rate BYTES_PER_S and --senders N
(the server's pace and sending threads), --udp-frame BYTES (the server's
frame size by UDP, up to the boards' 8000)."""

import argparse
import hashlib
import json
import os
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness.netns import Namespace, skip_unless_possible, unique_name  # noqa: E402
from harness.pcap import timed_frames  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers", "mcload"))
import codec  # noqa: E402

SERVER = os.path.join(HERE, "..", "tests", "peers", "mcload", "server.py")
HOSTED_MINBOOT = os.environ.get("HOSTED_MINBOOT", "")
LOGS = os.environ.get("TEST_LOG_DIR", ".")
SIZE = 8 << 20
BOUND = 300        # seconds for one of our runs
UDPCAST_BOUND = 120  # seconds for one udpcast run
RATE = 40e6        # the server's pace, bytes per second
SENDERS = 4        # the server's sending threads
TAP_QUEUE = 10000  # frames each board's tap holds
UDP_FRAME = 1472   # bytes in the server's frames by UDP: one unfragmented datagram each


class RunFailed(Exception):
    pass


def wire_bytes(ns, device):
    out = ns.run(["cat", f"/sys/class/net/{device}/statistics/rx_bytes",
                  f"/sys/class/net/{device}/statistics/tx_bytes"], check=True).stdout.split()
    return int(out[0]) + int(out[1])


def payload(path):
    with open(path, "wb") as f:
        block = hashlib.sha256(b"mcload bench").digest() * 2048
        for _ in range(SIZE // len(block)):
            f.write(block)


def wait_bounded(program, bound, what):
    """The program's exit status; RunFailed when it has not ended within `bound`."""
    try:
        status = program.wait_exit(timeout=bound)
    except subprocess.TimeoutExpired:
        raise RunFailed(f"{what} still running after {bound} s") from None
    if status != 0:
        raise RunFailed(f"{what} ended {status}: {program.output()[-1500:]}")


def mcload_run(path, receivers, loss, transport, rate=RATE, senders=SENDERS, udp_frame=UDP_FRAME):
    ns = Namespace(unique_name("mcb"))
    try:
        ns.add_bridge("br0")
        ns.add_veth("srvb", "srv", bridge="br0")
        macs = [f"02:00:00:00:5b:{n + 1:02x}" for n in range(receivers)]
        for n in range(receivers):
            ns.add_tap(f"t{n}", bridge="br0")
            ns.ip("link", "set", f"t{n}", "txqueuelen", str(TAP_QUEUE))
        if transport == "udp":
            addresses = [f"10.78.0.{n + 11}" for n in range(receivers)]
            ns.ip("addr", "add", "10.78.0.1/24", "dev", "srv")
            ns.ip("route", "add", "224.0.0.0/4", "dev", "srv")
            ns.bootp_server("srv", list(zip(macs, addresses)), os.path.join(LOGS, "mcload-bench-dnsmasq.log"),
                            ["--dhcp-option=3"])
            server_args, board_args, names = ["--interface", "10.78.0.1", "--frame-size", str(udp_frame)], [], addresses
        else:
            server_args, board_args, names = ["--interface", "srv"], ["--promdb", "bp_interfaces="], macs
        drops = [ns.drop_ingress(device, loss) for device in ["srvb"] + [f"t{n}" for n in range(receivers)]] \
            if loss else []
        capture = os.path.join(LOGS, f"mcload-bench-{transport}.pcap")
        dump = ns.tcpdump("srv", capture, os.path.join(LOGS, f"mcload-bench-{transport}-tcpdump.log"),
                          "greater 1000")
        mac = bytes.fromhex(ns.run(["cat", "/sys/class/net/srv/address"], check=True).stdout.strip().replace(":", ""))
        before = wire_bytes(ns, "srvb")
        server = ns.start([sys.executable, SERVER, "--transport", transport, *server_args, "--client",
                           "--reports", str(receivers), "--bound", str(BOUND), "--rate", str(rate),
                           "--senders", str(senders),
                           "--trace", os.path.join(LOGS, f"mcload-bench-{transport}-trace.log"),
                           "--module", path,
                           *[a for n in range(receivers) for a in ("--board", f"{names[n]}={n + 1}")]],
                          os.path.join(LOGS, f"mcload-bench-{transport}-server.log"))
        server.wait_for(r"(?m)^ready$")
        boards = [ns.start([HOSTED_MINBOOT, "--tap", f"t{n},{macs[n]}", *board_args, "--mcclient"],
                           os.path.join(LOGS, f"mcload-bench-{transport}-board{n + 1}.log")) for n in range(receivers)]
        wait_bounded(server, BOUND, f"mcload {transport} server")
        for n, board in enumerate(boards):
            wait_bounded(board, 120, f"board {n + 1}")
        dump.stop()
        summary = [line for line in server.output().splitlines() if line.startswith("summary ")][-1]
        stats = json.loads(summary.split(" ", 1)[1])
        phases = stats["phases"]
        return {"whole": phases["whole"], "connect": phases["connect"], "data": phases["data"],
                "on_wire": data_span(capture, lambda frame: frame[6:12] == mac and is_dfr(frame, transport)),
                "repairs": phases["repairs"], "reports": phases["reports"],
                "wire": wire_bytes(ns, "srvb") - before, "repair_frames": stats["repair_frames"],
                "dropped": sum(d.dropped() for d in drops)}
    finally:
        ns.remove()


def is_dfr(frame, transport):
    """Whether the Ethernet `frame` carries a data frame (DFR) of the load server."""
    start = 14 + 28 * (transport == "udp")  # behind the Ethernet header, by UDP behind IP's and UDP's
    return frame[start:start + 4] == struct.pack(">i", codec.DFR)


def data_span(capture, sent):
    """Seconds from the first to the last data frame (over 1000 bytes) in `capture` that `sent` takes
    for the sender's."""
    times = [at for at, frame in timed_frames(capture) if len(frame) > 1000 and sent(frame)]
    return round(times[-1] - times[0], 3) if times else None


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
        capture = os.path.join(LOGS, "udpcast-sender.pcap")
        dump = hub.tcpdump("srv", capture, os.path.join(LOGS, "udpcast-tcpdump.log"),
                           "udp and src host 10.77.0.1 and greater 1000")
        before = wire_bytes(hub, "srvb")
        start = time.monotonic()
        sender = hub.start(["udp-sender", "--file", path, "--interface", "srv", "--nokbd", "--min-receivers",
                            str(receivers), "--max-bitrate", "200m"], os.path.join(LOGS, "udpcast-sender.log"))
        wait_bounded(sender, UDPCAST_BOUND, "udp-sender")
        seconds = time.monotonic() - start
        for n, r in enumerate(receivers_p):
            wait_bounded(r, 60, f"udp-receiver {n}")
        dump.stop()
        digest = hashlib.sha256(open(path, "rb").read()).hexdigest()
        for out in outs:
            if hashlib.sha256(open(out, "rb").read()).hexdigest() != digest:
                raise RunFailed(f"udpcast: {out} differs")
            os.remove(out)
        span = data_span(capture, lambda frame: frame[12:14] == b"\x08\x00" and frame[23] == 17
                         and frame[26:30] == bytes([10, 77, 0, 1]))
        return {"whole": round(seconds, 3), "connect": None, "data": span, "on_wire": span,
                "repairs": None, "reports": None, "wire": wire_bytes(hub, "srvb") - before, "repair_frames": None,
                "dropped": sum(d.dropped() for d in drops)}
    finally:
        for spoke in spokes:
            spoke.remove()
        hub.remove()


def attempt(run, *args):
    """The run's row, or a failed one (the reason printed)."""
    try:
        return run(*args)
    except (RunFailed, AssertionError) as error:
        print(f"failed run {run.__name__}{args[1:]}: {error}", file=sys.stderr, flush=True)
        return None


def cell(value, width, form="{:.2f}"):
    return f"{'-' if value is None else form.format(value):>{width}}"


def table(rows):
    lines = [f"{'run':14} {'recv':>4} {'loss':>5} {'whole':>7} {'connect':>7} {'data':>6} {'on wire':>7} "
             f"{'repairs':>7} {'reports':>7} {'wire bytes':>11} {'repair fr':>9} {'dropped':>7} {'whole/u':>7} "
             f"{'data/u':>6} {'wire/u':>6}"]
    for name, receivers, loss, r, base in rows:
        if r is None:
            lines.append(f"{name:14} {receivers:4} {loss:5.0%} FAILED")
            continue
        ratio = (lambda key: r[key] / base[key] if base and base[key] and r[key] is not None else None)
        lines.append(f"{name:14} {receivers:4} {loss:5.0%} {cell(r['whole'], 7)} {cell(r['connect'], 7)} "
                     f"{cell(r['data'], 6)} {cell(r['on_wire'], 7)} {cell(r['repairs'], 7)} {cell(r['reports'], 7)} "
                     f"{r['wire']:11} {cell(r['repair_frames'], 9, '{}')} {r['dropped']:7} {cell(ratio('whole'), 7)} "
                     f"{cell(ratio('data'), 6)} {cell(base and base['data'] and r['on_wire'] / base['data'], 6)}")
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--rounds", type=int, default=1, help="tables to measure, one after the other")
    p.add_argument("--rate", type=float, default=RATE, help="the load server's pace, bytes per second")
    p.add_argument("--senders", type=int, default=SENDERS, help="the load server's sending threads")
    p.add_argument("--udp-frame", type=int, default=UDP_FRAME, help="the load server's frame size by UDP")
    a = p.parse_args()
    skip_unless_possible()
    path = os.path.join(LOGS, "mcload-bench-8m.bin")
    payload(path)
    failed = False
    for round_no in range(a.rounds):
        rows = []
        for receivers in (1, 8):
            for loss in (0.0, 0.02):
                base = attempt(udpcast_run, path, receivers, loss)
                rows.append(("udpcast", receivers, loss, base, base))
                for transport in ("ether", "udp"):
                    mine = attempt(mcload_run, path, receivers, loss, transport, a.rate, a.senders, a.udp_frame)
                    rows.append((f"mcload {transport}", receivers, loss, mine, base))
        failed = failed or any(r is None for _n, _c, _l, r, _b in rows)
        print(f"round {round_no + 1} of {a.rounds} (seconds; ratios to udpcast's in the same run)", flush=True)
        print(table(rows), flush=True)
    os.remove(path)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
