"""Benchmark of the multicast loading on QEMU, for information: an 8 MB file
from the test load server to 1 and 8 minboot boards (tulip ports on taps of
one bridge; each board loads the test image by TFTP first, as in
e2e_mcload_qemu), by UDP and by raw Ethernet, without loss, beside Debian's
udpcast carrying the same file to as many receivers in namespaces of their
own (bench_mcload's run). Prints seconds from the server's start to its end
(the boards are connected by then), bytes on the wire (the server veth's
counters), repair frames and the ratio of seconds to udpcast's.

Emulated boards are slower than hosted ones and the server paces its frames
for them (harness.mcload_qemu.RATE), so the rows say what an emulated board
takes, not what the protocol can do. Measured, never asserted; the run fails
only when a transfer does not complete."""

import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from harness.mcload_qemu import LOAD_TIMEOUT, QemuLoadRig  # noqa: E402
from harness.netns import skip_unless_possible  # noqa: E402
from mcload_bench import payload, udpcast_run, wire_bytes  # noqa: E402

MINBOOT = os.path.join(os.environ["PROM_IMAGE_DIR"], "minboot")
TEST_IMAGE = os.path.join(os.environ["MCCLIENT_IMAGE_DIR"], "mcclient_image.bin")
LOGS = os.environ.get("TEST_LOG_DIR", ".")
TEST_IMAGE_PASS = 0x10


def log(name):
    return os.path.join(LOGS, f"mcload-qemu-bench-{name}.log")


def qemu_run(rig, path, transport):
    boards = rig.boot(transport)
    try:
        before = wire_bytes(rig.ns, "srvb")
        start = time.monotonic()
        server = rig.ns.start(rig.server_command(transport, [path], rig.count), log(f"{transport}-server"))
        if server.wait_exit(timeout=LOAD_TIMEOUT) != 0:
            raise AssertionError(server.output()[-2000:])
        seconds = time.monotonic() - start
        for board in boards:
            outcome = board.wait_exit(timeout=120)
            if (outcome.kind, outcome.value) != ("debug-exit", TEST_IMAGE_PASS):
                raise AssertionError(f"{outcome}: {board.text()[-2000:]}")
        summary = [line for line in server.output().splitlines() if line.startswith("summary ")][-1]
        repairs = json.loads(summary.split(" ", 1)[1])["repair_frames"]
        return seconds, wire_bytes(rig.ns, "srvb") - before, repairs
    finally:
        for board in boards:
            board.kill()


def main():
    skip_unless_possible()
    path = os.path.join(LOGS, "mcload-qemu-bench-8m.bin")
    payload(path)
    rows = []
    for receivers in (1, 8):
        base = udpcast_run(path, receivers, 0.0)
        rows.append(("udpcast", receivers, base["whole"], base["wire"], None, 1.0))
        rig = QemuLoadRig(receivers, MINBOOT, TEST_IMAGE, log)
        try:
            for transport in ("udp", "ether"):
                seconds, wire, repairs = qemu_run(rig, path, transport)
                rows.append((f"qemu {transport}", receivers, seconds, wire, repairs, seconds / base["whole"]))
        finally:
            rig.remove()
    print(f"{'run':12} {'recv':>4} {'seconds':>8} {'wire bytes':>12} {'repairs':>8} {'ratio':>6}")
    for name, receivers, seconds, wire, repairs, ratio in rows:
        print(f"{name:12} {receivers:4} {seconds:8.2f} {wire:12} {repairs if repairs is not None else '-':>8} "
              f"{ratio:6.2f}")
    os.remove(path)


if __name__ == "__main__":
    main()
