"""Network namespaces for scenarios: namespaces with bridges, taps and veths,
nftables drops on ingress hooks, and programs started inside them (servers,
tcpdump, tshark, QEMU on a tap).

Everything made here is removed again on any exit of the scenario: a normal
end, a raised exception, Ctrl-C or SIGTERM (turned into SystemExit so that
every cleanup runs). Programs are stopped before their namespace goes, since
a namespace with a process inside outlives `ip netns delete`. Every wait has
a bound; the bounds on a server's readiness are generous, as a loaded
machine may take long to start one.
"""

import atexit
import json
import os
import re
import signal
import subprocess
import sys
import time

from harness.skip import skip

# The bound on a server's readiness (a hang stops there; a slow start passes).
READY_TIMEOUT = 120

_live = []

# Writes raw frames (hex arguments) out of an interface through a packet socket.
_SEND_FRAMES = r"""
import socket, sys
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((sys.argv[1], 0))
for frame in sys.argv[2:]:
    s.send(bytes.fromhex(frame))
"""

# Sends raw frames (hex lines on stdin) out of an interface and prints every
# frame that then arrives on it (hex, one a line) until one holds the marker
# bytes (exit 0) or the bound passes (exit 1).
_EXCHANGE_FRAMES = r"""
import socket, sys, time
interface, bound, marker = sys.argv[1], float(sys.argv[2]), bytes.fromhex(sys.argv[3])
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
s.bind((interface, 0))
for line in sys.stdin.read().split():
    s.send(bytes.fromhex(line))
deadline = time.monotonic() + bound
while time.monotonic() < deadline:
    s.settimeout(max(0.01, deadline - time.monotonic()))
    try:
        frame, address = s.recvfrom(65536)
    except socket.timeout:
        break
    if address[2] == socket.PACKET_OUTGOING:
        continue
    print(frame.hex(), flush=True)
    if marker in frame:
        sys.exit(0)
sys.exit(1)
"""


def _remove_all():
    for namespace in list(_live):
        namespace.remove()


def _terminate(signum, _frame):
    raise SystemExit(128 + signum)


_hooked = False


def _hook_exit():
    """Cleanup on any exit: atexit for normal ends, SIGTERM and SIGHUP become SystemExit."""
    global _hooked
    if _hooked:
        return
    _hooked = True
    atexit.register(_remove_all)
    for sig in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(sig) in (signal.SIG_DFL, None):
            signal.signal(sig, _terminate)


def unique_name(prefix):
    """An interface or namespace name unique to this process (at most 15 characters)."""
    return f"{prefix}{os.getpid()}"[-15:]


def can_run():
    """Why namespace scenarios cannot run here, or None when they can."""
    if os.geteuid() != 0:
        return "needs root"
    if not os.path.exists("/dev/net/tun"):
        return "needs /dev/net/tun"
    return None


class Program:
    """A program in a namespace (or on the host), its output in a log file, its input a pipe."""

    def __init__(self, command, log_path, env=None):
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=self.log, stderr=subprocess.STDOUT,
                                        start_new_session=True, env=env)

    @property
    def pid(self):
        return self.process.pid

    def output(self):
        with open(self.log_path, "r", errors="replace") as f:
            return f.read()

    def wait_for(self, pattern, timeout=READY_TIMEOUT, start=0):
        """Waits for `pattern` in the output after position `start`; returns the match."""
        deadline = time.monotonic() + timeout
        while True:
            match = re.search(pattern, self.output()[start:])
            if match:
                return match
            if self.process.poll() is not None:
                match = re.search(pattern, self.output()[start:])
                if match:
                    return match
                raise AssertionError(f"{pattern!r} not seen, program ended ({self.process.returncode}); "
                                     f"{self.log_path}:\n{self.output()[-3000:]}")
            if time.monotonic() > deadline:
                raise AssertionError(f"{pattern!r} not seen within {timeout}s; {self.log_path}:\n"
                                     f"{self.output()[-3000:]}")
            time.sleep(0.05)

    def wait_exit(self, timeout=READY_TIMEOUT):
        """The exit status, waiting at most `timeout` seconds."""
        return self.process.wait(timeout=timeout)

    def send(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def stop(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(timeout=5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                # A killed process cannot refuse; a loaded machine may take a while to reap it.
                self.process.wait(timeout=READY_TIMEOUT)
        if self.process.stdin:
            self.process.stdin.close()
        self.log.close()


class IngressDrop:
    """An nftables netdev table that drops frames entering `device`: a random
    share (`probability`) or, with `every`, each Nth frame exactly (the first
    of them included), so that a run's drops are fixed. `match` (nft
    expressions) limits the drops and the count to the frames it selects."""

    def __init__(self, namespace, device, probability=1.0, every=None, match=""):
        self.namespace = namespace
        self.table = f"drop_{device}".replace("-", "_")
        if every:
            share = f"numgen inc mod {every} 0 "
        else:
            per_mille = max(0, min(1000, round(probability * 1000)))
            share = "" if per_mille == 1000 else f"numgen random mod 1000 < {per_mille} "
        selected = f"{match} " if match else ""
        rules = (f"table netdev {self.table} {{\n"
                 f"  chain ingress {{\n"
                 f"    type filter hook ingress device \"{device}\" priority 0; policy accept;\n"
                 f"    {selected}{share}counter drop\n"
                 f"  }}\n"
                 f"}}\n")
        subprocess.run(namespace.command(["nft", "-f", "-"]), input=rules, text=True, check=True, timeout=30)

    def dropped(self):
        """Frames the rule has dropped so far."""
        listing = self.namespace.run(["nft", "list", "table", "netdev", self.table], timeout=30)
        match = re.search(r"counter packets (\d+)", listing.stdout)
        if not match:
            raise AssertionError(f"no counter in table {self.table}:\n{listing.stdout}{listing.stderr}")
        return int(match.group(1))

    def remove(self):
        self.namespace.run(["nft", "delete", "table", "netdev", self.table], timeout=30)


class Namespace:
    """A network namespace with its loopback up; removed with all it holds on any exit."""

    def __init__(self, name):
        _hook_exit()
        self.name = name
        self.programs = []
        subprocess.run(["ip", "netns", "add", name], check=True)
        _live.append(self)
        try:
            self.ip("link", "set", "lo", "up")
        except BaseException:
            self.remove()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remove()
        return False

    def ip(self, *args):
        subprocess.run(["ip", "-n", self.name, *args], check=True, timeout=30)

    def command(self, args):
        return ["ip", "netns", "exec", self.name, *args]

    def run(self, args, timeout=60, env=None, check=False):
        return subprocess.run(self.command(args), capture_output=True, text=True, timeout=timeout, env=env,
                              check=check)

    def sysctl(self, key, value):
        self.run(["sysctl", "-q", "-w", f"{key}={value}"], check=True)

    def add_bridge(self, name):
        self.ip("link", "add", name, "type", "bridge")
        self.sysctl(f"net.ipv6.conf.{name}.disable_ipv6", 1)
        self.ip("link", "set", name, "up")

    def add_tap(self, name, bridge=None, address=None):
        """A tap (carrier up once a process attaches), optionally in `bridge` or with `address`."""
        self.ip("tuntap", "add", "dev", name, "mode", "tap")
        self._join(name, bridge, address)

    def add_veth(self, name, peer, bridge=None, address=None):
        """A veth pair: `name` in `bridge` (if given), `peer` with `address` (if given)."""
        self.ip("link", "add", name, "type", "veth", "peer", "name", peer)
        self._join(name, bridge, None)
        self._join(peer, None, address)

    def _join(self, name, bridge, address):
        # IPv6 stays off: its own frames would mix with a scenario's.
        self.sysctl(f"net.ipv6.conf.{name}.disable_ipv6", 1)
        if bridge:
            self.ip("link", "set", name, "master", bridge)
        if address:
            self.ip("addr", "add", address, "dev", name)
        self.ip("link", "set", name, "up")

    def send_frames(self, interface, *frames):
        """Sends whole Ethernet frames (bytes, padded to 60) out of `interface`, in order."""
        hexes = [(f + bytes(max(0, 60 - len(f)))).hex() for f in frames]
        self.run([sys.executable, "-c", _SEND_FRAMES, interface, *hexes], check=True)

    def exchange_frames(self, interface, frames, marker, timeout=READY_TIMEOUT):
        """Sends whole Ethernet frames (bytes, padded to 60) out of `interface`, in order, then
        returns the frames that arrive on it, up to the first holding the bytes `marker`."""
        hexes = "\n".join((f + bytes(max(0, 60 - len(f)))).hex() for f in frames)
        run = subprocess.run(self.command([sys.executable, "-c", _EXCHANGE_FRAMES, interface, str(timeout),
                                           marker.hex()]),
                             input=hexes, capture_output=True, text=True, timeout=timeout + 30)
        frames = [bytes.fromhex(line) for line in run.stdout.split()]
        if run.returncode != 0:
            raise AssertionError(f"no frame holding {marker!r} arrived on {interface} within {timeout}s "
                                 f"({len(frames)} others); {run.stderr[-2000:]}")
        return frames

    def wait_listening(self, port, udp=True, timeout=READY_TIMEOUT):
        """Waits until a socket in the namespace listens on `port` (a server's own readiness)."""
        deadline = time.monotonic() + timeout
        while True:
            listening = self.run(["ss", "-Hln", "-u" if udp else "-t"]).stdout
            if re.search(rf":{port}\s", listening):
                return
            if time.monotonic() > deadline:
                raise AssertionError(f"nothing listens on port {port} within {timeout}s:\n{listening}")
            time.sleep(0.1)

    def drop_ingress(self, device, probability=1.0, every=None, match=""):
        return IngressDrop(self, device, probability, every, match)

    def bootp_server(self, interface, hosts, log_path, options=()):
        """dnsmasq on `interface` giving each MAC of `hosts` ([(mac, address)], all
        in one /24) its address by BOOTP, with further dnsmasq `options`;
        returns once it listens."""
        subnet = hosts[0][1].rsplit(".", 1)[0] + ".0"
        program = self.start(["dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--log-dhcp", "--port=0",
                              "--pid-file=", "--leasefile-ro", f"--interface={interface}", "--bind-interfaces",
                              f"--dhcp-range={subnet},static,255.255.255.0",
                              *[f"--dhcp-host={mac},{address}" for mac, address in hosts], *options], log_path)
        self.wait_listening(67)
        return program

    def start(self, args, log_path, env=None):
        """A program inside the namespace, stopped when the namespace is removed."""
        program = Program(self.command(args), log_path, env=env)
        self.programs.append(program)
        return program

    def capture(self, interface, capture_filter, fields, log_path):
        """tshark on `interface`, one line of tab-separated `fields` per frame; returns once it captures."""
        args = ["tshark", "-i", interface, "-l", "-n", "-f", capture_filter, "-T", "fields"]
        for field in fields:
            args += ["-e", field]
        program = self.start(args, log_path)
        program.wait_for(r"Capturing on")
        return program

    def tcpdump(self, interface, pcap_path, log_path, capture_filter=""):
        """tcpdump writing `pcap_path`; returns once it listens."""
        args = ["tcpdump", "-i", interface, "--immediate-mode", "-U", "-n", "-w", pcap_path]
        if capture_filter:
            args.append(capture_filter)
        program = self.start(args, log_path)
        program.wait_for(r"listening on")
        return program

    def nstat(self):
        """Linux's SNMP counters in the namespace (nstat -az) as a dict."""
        out = self.run(["nstat", "-az", "--json"], check=True).stdout
        counters = {}
        for table in json.loads(out).values():
            counters.update(table)
        return counters

    def qemu(self, image, **kwargs):
        """A Qemu (harness.qemu) run inside the namespace; the caller starts and kills it."""
        from harness.qemu import Qemu
        qemu = Qemu(image, prefix=self.command([]), **kwargs)
        self.programs.append(qemu)
        return qemu

    def remove(self):
        for program in reversed(self.programs):
            try:
                if hasattr(program, "stop"):
                    program.stop()
                else:
                    program.kill()
            except Exception as error:  # the rest must still go
                print(f"netns: stopping a program in {self.name}: {error}", file=sys.stderr)
        self.programs = []
        self._kill_leftovers()
        subprocess.run(["ip", "netns", "delete", self.name], check=False, capture_output=True)
        if self in _live:
            _live.remove(self)

    def _kill_leftovers(self):
        pids = subprocess.run(["ip", "netns", "pids", self.name], capture_output=True, text=True).stdout.split()
        for pid in pids:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass


class Lan:
    """The stack's tap and Linux behind a veth, bridged in one namespace.

    Frames the stack (or QEMU) writes to the tap enter Linux at the tap's
    ingress; frames Linux sends from `linux_if` enter the bridge at the veth's
    bridge-side end. The two drop points sit on those ingress hooks, so each
    loses one direction only, and Linux's own TCP and UDP see a real loss.
    """

    def __init__(self, namespace, linux_address, tap="tap0", bridge="br0", linux_if="lnx0", bridge_side="lnxbr0"):
        self.namespace = namespace
        self.tap = tap
        self.bridge_side = bridge_side
        self.linux_if = linux_if
        namespace.add_bridge(bridge)
        namespace.add_tap(tap, bridge=bridge)
        namespace.add_veth(bridge_side, linux_if, bridge=bridge, address=linux_address)

    def drop_stack_frames(self, probability=1.0, every=None, match=""):
        """Drops frames the stack sends, before Linux sees them (IngressDrop's choices)."""
        return self.namespace.drop_ingress(self.tap, probability, every, match)

    def drop_linux_frames(self, probability=1.0, every=None, match=""):
        """Drops frames Linux sends, before the stack sees them (IngressDrop's choices)."""
        return self.namespace.drop_ingress(self.bridge_side, probability, every, match)



def skip_unless_possible():
    """Ends the scenario as not run when namespaces cannot be made here."""
    reason = can_run()
    if reason:
        skip(reason)
