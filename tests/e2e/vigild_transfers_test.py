"""The daemon's transfers in the rack test root against real peers:
tftpd-hpa serves and takes files, rsyslog receives the network log, and
the software update is written to a loop-device partition that e2fsck
and debugfs check afterwards. A driver stands in for the main loop
(rack/vigild/tests/transfer_driver.cpp); a second process of it writes
the requests and reads the results from the shared areas. The console
and webcgi log in against what a configuration load left."""

import gzip
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.rack_console import ConsoleTerminal  # noqa: E402
from harness.rack_sandbox import RackSandbox, _read_line, stand_in_programs  # noqa: E402
from harness.waits import wait_for  # noqa: E402
from update_file import UpdateFile, sign  # noqa: E402

DRIVER = os.environ["TRANSFER_DRIVER"]
LILO_RECORDER = os.environ["LILO_RECORDER"]
UPDATE_KEY = os.environ["UPDATE_KEY"]
UPDATE_PUB = os.environ["UPDATE_PUB"]
LILO_GOLDEN = os.environ["LILO_GOLDEN"]
CONSOLE = os.environ["CONSOLE"]
WEBCGI = os.environ["WEBCGI"]
CGI_DIR = "/www/cgi-bin"
STATIC_SHELL = "/usr/bin/bash-static"
ANSWER_TIMEOUT = 90
WAIT_TIMEOUT = 60

STATE_FAILED, STATE_DONE = 3, 4
ERROR_CONFIG_REFUSED = 13
LOG_DESTINATIONS = "LOGDEST=127.0.0.1\nLOGDEST=127.0.0.2\n"
# webcgi's login needs both communities beside the user.
COMMUNITIES = "[SNMP]\nREAD-COMMUNITY=rigread\nWRITE-COMMUNITY=rigwrite\n"
BASE_CONFIG = "[GENERAL]\nNAME=transfer rig\nUSER=rig rigpass write\n" + LOG_DESTINATIONS + COMMUNITIES
# webcgi's two pages: which one answers tells whether the login held.
WEB_PAGES = {CGI_DIR + "/index.html": "<html><body>unit index</body></html>\n",
             CGI_DIR + "/login.html": "<html><body>login page</body></html>\n"}

# rsyslog's imudp on both log destinations; each writes "A" or "B", the
# priority and the raw datagram.
RSYSLOG_CONF = """
global(workDirectory="/tmp")
module(load="imudp")
template(name="seenA" type="string" string="A %pri% %rawmsg%\\n")
template(name="seenB" type="string" string="B %pri% %rawmsg%\\n")
ruleset(name="a") { action(type="omfile" file="/tmp/syslog.out" template="seenA") }
ruleset(name="b") { action(type="omfile" file="/tmp/syslog.out" template="seenB") }
input(type="imudp" address="127.0.0.1" port="514" ruleset="a")
input(type="imudp" address="127.0.0.2" port="514" ruleset="b")
"""

# 127.0.0.3 never answers; 127.0.0.4 answers each request with one full
# data block from a port of its own, then falls silent.
QUIET_SERVERS = (
    "import select, socket\n"
    "silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "silent.bind(('127.0.0.3', 69))\n"
    "stalling = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "stalling.bind(('127.0.0.4', 69))\n"
    "kept = []\n"
    "while True:\n"
    "    for s in select.select([silent, stalling], [], [])[0]:\n"
    "        data, peer = s.recvfrom(600)\n"
    "        if s is stalling:\n"
    "            t = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "            t.bind(('127.0.0.4', 0))\n"
    "            t.sendto(b'\\0\\3\\0\\1' + b';' * 512, peer)\n"
    "            kept.append(t)\n"
)


def config_text(size):
    """A configuration text of exactly `size` bytes: settings, then a
    comment that fills it."""
    text = BASE_CONFIG
    filler = size - len(text)
    lines = []
    while filler > 0:
        line = min(filler, 60)
        lines.append(";" + "x" * (line - 2) + "\n" if line >= 2 else "\n")
        filler -= line
    return (text + "".join(lines)).encode()


class Driver:
    def __init__(self, sandbox):
        self.process = sandbox.start(["/bin/transfer_driver", "run"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def answer(self):
        line = _read_line(self.process.stdout, ANSWER_TIMEOUT)
        if line is None:
            raise AssertionError("driver did not answer; stderr: "
                                 + (self.process.stderr.read1(8192).decode(errors="replace")
                                    if self.process.poll() is not None else "(running)"))
        return line

    def command(self, text):
        self.process.stdin.write((text + "\n").encode())
        self.process.stdin.flush()
        line = self.answer()
        if not line.startswith("ok "):
            raise AssertionError(f"driver said {line!r} to {text!r}")
        return line

    def close_pipes(self):
        for pipe in (self.process.stdin, self.process.stdout, self.process.stderr):
            pipe.close()


class TransferRig:
    def __init__(self):
        programs = {"/bin/transfer_driver": DRIVER, "/bin/console": CONSOLE, CGI_DIR + "/webcgi": WEBCGI}
        programs.update(stand_in_programs(LILO_RECORDER))
        with open(UPDATE_PUB, "rb") as f:
            key = f.read()
        files = {"/etc/config.default": BASE_CONFIG, "/etc/rsyslog.conf": RSYSLOG_CONF, "/etc/update.pub": key,
                 "/srv/tftp/.keep": "", **WEB_PAGES}
        self.sandbox = RackSandbox(programs=programs, files=files,
                                   partitions={"/dev/hda1": 4, "/dev/hda2": 24})
        self.sandbox.start_namespaces()
        self.driver = None
        try:
            self._start_peers()
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.driver:
            self.driver.close_pipes()
        self.sandbox.close()

    def _start_peers(self):
        self.run(["ip", "link", "set", "lo", "up"])
        # A second address on lo: with 127.0.0.1 alone, glibc's
        # AI_ADDRCONFIG finds no IPv4 and in.tftpd cannot resolve its own
        # listening address.
        self.run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"])
        self.sandbox.start(["/usr/sbin/rsyslogd", "-n", "-f", "/etc/rsyslog.conf", "-i", "/tmp/rsyslogd.pid"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.start_tftpd()
        self.sandbox.start(["/usr/bin/python3", "-c", QUIET_SERVERS])
        for port, address in ((514, "127.0.0.1"), (514, "127.0.0.2"), (69, "127.0.0.1"), (69, "127.0.0.3"),
                              (69, "127.0.0.4")):
            self.wait_bound(address, port)
        self.driver = Driver(self.sandbox)
        if self.driver.answer() != "ready":
            raise AssertionError("driver not ready")

    def start_tftpd(self):
        # A short retransmission time (microseconds) for the loss runs.
        self.sandbox.start(["/usr/sbin/in.tftpd", "--foreground", "--listen", "--address", "127.0.0.1:69",
                            "--user", "root", "--retransmit", "100000", "--secure", "/srv/tftp"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run(self, argv, check=True, timeout=60):
        result = self.sandbox.run(argv, timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError(f"{argv}: {result.returncode} {result.stderr.decode(errors='replace')}")
        return result

    def wait_bound(self, address, port):
        deadline = time.monotonic() + WAIT_TIMEOUT
        while time.monotonic() < deadline:
            out = self.run(["ss", "-Hunl", f"src {address}:{port}"], check=False).stdout
            if out.strip():
                return
            time.sleep(0.1)
        raise AssertionError(f"nothing listens on {address}:{port}")

    # Requests and results through the areas, as the console would.
    def transfer(self, kind, name, address="127.0.0.1", wait=True):
        self.run(["/bin/transfer_driver", "request", kind, name, address])
        answer = self.driver.command("hup")
        if wait:
            answer = self.driver.command("wait")
        return answer

    def show(self):
        lines = self.run(["/bin/transfer_driver", "show"]).stdout.decode().splitlines()
        shown = {}
        for line in lines:
            words = line.split()
            shown[words[0]] = tuple(int(w) for w in words[1:])
        return shown

    def tftp_file(self, name, content=None, mode=0o644):
        path = self.sandbox.path("/srv/tftp/" + name)
        if content is not None:
            with open(path, "wb") as f:
                f.write(content)
            os.chmod(path, mode)
        return path

    def console_login(self, name, password):
        """The console on a terminal of its own at its main menu when it
        lets name in; else None."""
        terminal = ConsoleTerminal(self.sandbox)
        terminal.wait_text("Login: ")
        terminal.send(f"{name}\r")
        terminal.wait_text("Password: ")
        terminal.send(f"{password}\r")
        screen = terminal.wait_screen(lambda text: "Welcome" in text or text.count("Login:") > 1, "login answer")
        if "Welcome" in screen:
            return terminal
        terminal.close()
        return None

    def web_login(self, name, password):
        """Whether webcgi, run as the web server runs it, lets name in."""
        form = f"username={name}&password={password}&file=index.html".encode()
        variables = {"REQUEST_METHOD": "POST", "CONTENT_TYPE": "application/x-www-form-urlencoded",
                     "CONTENT_LENGTH": str(len(form))}
        page = self.sandbox.run(["sh", "-c", f"cd {CGI_DIR} && exec ./webcgi"], env=variables, input=form)
        return "unit index" in page.stdout.decode(errors="replace")

    def syslog_lines(self, count, timeout=WAIT_TIMEOUT):
        """At least `count` lines rsyslog wrote (bounded wait)."""
        deadline = time.monotonic() + timeout
        while True:
            lines = []
            try:
                with open(self.sandbox.path("/tmp/syslog.out"), "rb") as f:
                    lines = f.read().decode(errors="replace").splitlines()
            except FileNotFoundError:
                pass
            if len(lines) >= count or time.monotonic() > deadline:
                return lines
            time.sleep(0.1)

    def partition(self):
        return self.sandbox.partition_device("/dev/hda2")

    def debugfs(self, request):
        return subprocess.run(["debugfs", "-R", request, self.partition()], capture_output=True,
                              timeout=60).stdout.decode(errors="replace")

    def clear_partition(self):
        with open(self.partition(), "r+b") as f:
            f.write(b"\0" * (2 << 20))
            f.flush()
            os.fsync(f.fileno())


class VigildTransfersTest(unittest.TestCase):
    # One rig for the class: every test leaves both machines idle.
    @classmethod
    def setUpClass(cls):
        cls.r = TransferRig()

    @classmethod
    def tearDownClass(cls):
        cls.r.close()

    def wait_console(self, seen, text):
        """Waits (bounded) until the unit's console shows `text` after its
        first `seen` characters: the log line can follow the transfer's state."""
        wait_for(repr(text), lambda: text in self.r.sandbox.console_text()[seen:], 60,
                 lambda: self.r.sandbox.console_text()[seen:])

    # Configuration ------------------------------------------------------
    def test_config_get_installs_and_asks_for_a_save(self):
        text = config_text(1500)
        self.r.tftp_file("site.conf", text)
        before = self.r.show()["change_counter"][0]
        answer = self.r.transfer("get", "site.conf")
        shown = self.r.show()
        self.assertEqual(shown["config"][:2], (STATE_DONE, 0))
        self.assertEqual(shown["config"][2], 3)
        self.assertEqual(shown["change_counter"][0], before + 1)
        self.assertIn("hup_pending=1", answer)
        with gzip.open(self.r.sandbox.path("/var/conf/config")) as f:
            self.assertEqual(f.read(), text)
        self.assertFalse(os.path.exists(self.r.sandbox.path("/var/conf/config.tmp")))

    def test_config_loads_that_would_break_the_unit_are_refused(self):
        stored = self.r.sandbox.path("/var/conf/config")
        good = BASE_CONFIG.encode()
        self.r.tftp_file("first.conf", good)
        self.r.transfer("get", "first.conf")
        self.assertEqual(self.r.show()["config"][:2], (STATE_DONE, 0))
        with open(stored, "rb") as f:
            before = f.read()
        unfit = {"noise.conf": (bytes(random.Random(57).randrange(256) for _ in range(3000)), None),
                 "empty.conf": (b"", "the file is empty"),
                 "nosection.conf": (b"[USERS]\nUSER=eve eve write\nNAME=x\n",
                                    "the file holds no configuration section"),
                 "open.conf": (b"[GENERAL]\nNAME=open unit\n" + b";" + b"x" * 504 + b"\n",
                               "the file holds no user; the unit would need no login")}
        for name, (content, why) in unfit.items():
            with self.subTest(name):
                seen = len(self.r.sandbox.console_text())
                self.r.tftp_file(name, content)
                self.r.transfer("get", name)
                self.assertEqual(self.r.show()["config"][:2], (STATE_FAILED, ERROR_CONFIG_REFUSED))
                with open(stored, "rb") as f:
                    self.assertEqual(f.read(), before)
                self.assertFalse(os.path.exists(self.r.sandbox.path("/var/conf/config.tmp")))
                self.wait_console(seen, f"Configuration {name} refused: " + (why or ""))
                self.assertTrue(self.r.web_login("rig", "rigpass"))
        terminal = self.r.console_login("rig", "rigpass")
        self.assertTrue(terminal, "the console login of the kept configuration")
        terminal.send("sc")
        terminal.wait_text(" Last TFTP transfer failed: configuration refused")
        terminal.close()

        # A good file with other users goes on and takes effect.
        site = ("[GENERAL]\nNAME=site\nUSER=ops opspass write\n" + LOG_DESTINATIONS + COMMUNITIES).encode()
        self.r.tftp_file("site-users.conf", site)
        self.r.transfer("get", "site-users.conf")
        self.assertEqual(self.r.show()["config"][:2], (STATE_DONE, 0))
        with gzip.open(stored) as f:
            self.assertEqual(f.read(), site)
        self.assertTrue(self.r.web_login("ops", "opspass"))
        self.assertFalse(self.r.web_login("rig", "rigpass"))
        # The refused login goes to the system console and to both log destinations.
        start = len(self.r.syslog_lines(0, timeout=0))
        self.assertFalse(self.r.console_login("rig", "rigpass"))
        refusal = 'console: Failed login of user "rig" (attempt 2)'
        self.r.sandbox.wait_console(refusal)
        self.assertNotIn("rigpass", self.r.sandbox.console_text())
        logged = self.r.syslog_lines(start + 2)[start:]
        self.assertEqual(sorted(line[0] for line in logged if line.endswith(refusal)), ["A", "B"], logged)
        self.r.console_login("ops", "opspass").close()
        # The rig's configuration again, for the tests after this one.
        self.r.transfer("get", "first.conf")
        self.assertEqual(self.r.show()["config"][:2], (STATE_DONE, 0))

    def test_config_put_sends_whole_blocks_and_an_empty_last(self):
        text = config_text(1024)
        with gzip.open(self.r.sandbox.path("/var/conf/config"), "wb") as f:
            f.write(text)
        target = self.r.tftp_file("up.conf", b"", 0o666)
        self.r.transfer("put", "up.conf")
        self.assertEqual(self.r.show()["config"], (STATE_DONE, 0, 3))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), text)

    def test_config_put_refused_by_the_server(self):
        with gzip.open(self.r.sandbox.path("/var/conf/config"), "wb") as f:
            f.write(config_text(100))
        self.r.transfer("put", "missing.conf")
        self.assertEqual(self.r.show()["config"][:2], (STATE_FAILED, 1))
        self.r.tftp_file("private.conf", b"", 0o644)
        self.r.transfer("put", "private.conf")
        self.assertEqual(self.r.show()["config"][:2], (STATE_FAILED, 2))
        # No stored configuration to send: a generic error.
        os.unlink(self.r.sandbox.path("/var/conf/config"))
        self.r.transfer("put", "private.conf")
        self.assertEqual(self.r.show()["config"][:2], (STATE_FAILED, 0))

    def test_config_get_of_501_blocks_is_refused(self):
        stored = self.r.sandbox.path("/var/conf/config")
        with gzip.open(stored, "wb") as f:
            f.write(config_text(200))
        with open(stored, "rb") as f:
            before = f.read()
        self.r.tftp_file("huge.conf", b";" * (501 * 512))
        self.r.transfer("get", "huge.conf")
        self.assertEqual(self.r.show()["config"], (STATE_FAILED, 12, 501))
        self.assertFalse(os.path.exists(self.r.sandbox.path("/var/conf/config.tmp")))
        with open(stored, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_no_server_is_a_refused_connection(self):
        self.r.transfer("get", "site.conf", address="127.0.0.9")
        self.assertEqual(self.r.show()["config"][:2], (STATE_FAILED, 11))

    def test_a_silent_or_stalled_configuration_server_times_out(self):
        self.r.transfer("get", "site.conf", address="127.0.0.3", wait=False)
        for step in range(3):
            self.r.driver.command("advance 31")
            self.assertEqual(self.r.show()["config"][0], 2, f"ended at re-send {step + 1}")
        self.r.driver.command("advance 31")
        self.assertEqual(self.r.show()["config"][:2], (STATE_FAILED, 10))

        self.r.transfer("get", "site.conf", address="127.0.0.4", wait=False)
        for _ in range(25):
            self.r.driver.command("pass")
            if self.r.show()["config"][2] == 1:
                break
        self.assertEqual(self.r.show()["config"], (2, 0, 1))
        self.assertTrue(os.path.exists(self.r.sandbox.path("/var/conf/config.tmp")))
        self.r.driver.command("advance 30")
        self.assertEqual(self.r.show()["config"][0], 2, "30 s without a packet are not yet too long")
        self.r.driver.command("advance 1")
        self.assertEqual(self.r.show()["config"][:2], (STATE_FAILED, 10))
        self.assertFalse(os.path.exists(self.r.sandbox.path("/var/conf/config.tmp")))

    def test_transfers_survive_lost_datagrams(self):
        rules = ("add table netdev loss\n"
                 "add chain netdev loss in { type filter hook ingress device lo priority 0; }\n"
                 "add rule netdev loss in udp dport != 514 numgen inc mod 4 == 2 counter drop\n")
        result = self.r.sandbox.run(["nft", "-f", "-"], input=rules.encode())
        self.assertEqual(result.returncode, 0, result.stderr)
        try:
            text = config_text(9000)
            self.r.tftp_file("lossy.conf", text)
            self.r.transfer("get", "lossy.conf")
            self.assertEqual(self.r.show()["config"][:2], (STATE_DONE, 0))
            with gzip.open(self.r.sandbox.path("/var/conf/config")) as f:
                self.assertEqual(f.read(), text)
            target = self.r.tftp_file("lossy-up.conf", b"", 0o666)
            self.r.transfer("put", "lossy-up.conf")
            self.assertEqual(self.r.show()["config"], (STATE_DONE, 0, 9000 // 512 + 1))
            with open(target, "rb") as f:
                self.assertEqual(f.read(), text)
            counters = self.r.run(["nft", "list", "chain", "netdev", "loss", "in"]).stdout.decode()
            dropped = int(re.search(r"counter packets (\d+)", counters).group(1))
            self.assertGreater(dropped, 5, "the loss never arrived")
        finally:
            self.r.run(["nft", "delete", "table", "netdev", "loss"], check=False)

    # Syslog -------------------------------------------------------------
    def test_network_log_reaches_each_destination(self):
        start = len(self.r.syslog_lines(0, timeout=0))
        self.r.driver.command("log " + "m" * 300)
        lines = self.r.syslog_lines(start + 2)[start:]
        self.assertEqual(len(lines), 2, lines)
        stamp = r"<42>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d "
        self.assertEqual(sorted(line[0] for line in lines), ["A", "B"])
        for line in lines:
            self.assertRegex(line, "^[AB] 42 " + stamp + "m{255}$")

    # Software update ----------------------------------------------------
    def update_file(self):
        with open(STATIC_SHELL, "rb") as f:
            shell = f.read()
        with open(UPDATE_PUB, "rb") as f:
            key = f.read()
        return (UpdateFile("ZTK 4.2", 0x5F000000)
                .directory("/bin", 0o755).directory("/etc", 0o755).directory("/boot", 0o700)
                .directory("/dev", 0o755).directory("/home", 0o750, 1000, 100)
                .device("/dev/console", "c", 5, 1, 0o600)
                .device("/dev/hda1", "b", 3, 1, 0o660, 0, 6)
                .file("/bin/sh", shell, 0o755)
                .file("/boot/boot.b", b"boot sector", 0o644)
                .file("/etc/update.pub", key, 0o644)
                .file("/home/notes", b"two\nlines\n", 0o640, 1000, 100)
                .file("/etc/setup.sh", b"echo ran inside > /etc/ran\n", 0o644)
                .command("/bin/sh /etc/setup.sh")
                .build())

    def request_update(self, content, name="update.ztk"):
        self.r.tftp_file(name, content)
        argv = self.r.sandbox.path("/var/run/lilo.argv")
        if os.path.exists(argv):
            os.unlink(argv)
        self.r.transfer("update", name)
        return self.r.show()["update"]

    def test_a_signed_update_installs_the_new_root(self):
        state = self.request_update(sign(self.update_file(), UPDATE_KEY))
        self.assertEqual(state[:2], (STATE_DONE, 0), self.r.sandbox.console_text())
        with open(self.r.sandbox.path("/var/run/lilo.argv")) as f:
            self.assertEqual(f.read(), "lilo\n-C\n/mnt/etc/lilo.conf\n")
        check = subprocess.run(["e2fsck", "-fn", self.r.partition()], capture_output=True, timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout)
        stat = self.r.debugfs
        self.assertRegex(stat("stat /home"), r"Mode:\s+0750")
        self.assertRegex(stat("stat /home"), r"User:\s+1000\s+Group:\s+100")
        self.assertRegex(stat("stat /home/notes"), r"User:\s+1000\s+Group:\s+100")
        self.assertRegex(stat("stat /dev/hda1"), r"Mode:\s+0660")
        self.assertRegex(stat("stat /dev/hda1"), r"Group:\s+6")
        self.assertRegex(stat("stat /dev/hda1"), r"[Dd]evice major/minor number: 03:01")
        self.assertIn("Type: block special", stat("stat /dev/hda1"))
        self.assertIn("Type: character special", stat("stat /dev/console"))
        self.assertEqual(stat("cat /home/notes"), "two\nlines\n")
        self.assertEqual(stat("cat /.version"), "ZTK 4.2")
        self.assertEqual(stat("cat /.date"), struct.pack("<I", 0x5F000000).decode("latin-1"))
        self.assertEqual(stat("cat /etc/ran"), "ran inside\n")
        with open(LILO_GOLDEN) as f:
            golden = f.read().replace("@ROOT@", "/mnt")
        self.assertEqual(stat("cat /etc/lilo.conf"), golden)
        self.assertRegex(stat("stat /etc/lilo.conf"), r"Mode:\s+0600")

    def test_updates_not_signed_by_the_maker_change_nothing(self):
        good = sign(self.update_file(), UPDATE_KEY)
        with tempfile.TemporaryDirectory() as keys:
            other = os.path.join(keys, "other.pem")
            subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", other], check=True,
                           capture_output=True, timeout=30)
            other_signed = sign(self.update_file(), other)
        changed = bytearray(good)
        changed[5000] ^= 0x40
        cases = {"unsigned": self.update_file(), "another key": other_signed, "one byte changed": bytes(changed),
                 "truncated": good[:-700]}
        expected = {"unsigned": "Update: no signature found"}
        for name, content in cases.items():
            with self.subTest(name):
                seen = len(self.r.sandbox.console_text())
                state = self.request_update(content)
                self.assertEqual(state[0], STATE_FAILED)
                self.wait_console(seen, expected.get(name, "Update: bad signature, update refused"))
                listing = self.r.debugfs("ls /")
                self.assertIn("lost+found", listing)
                self.assertNotRegex(listing, r"\b(etc|bin|home|\.version)\b")
                self.assertFalse(os.path.exists(self.r.sandbox.path("/var/run/lilo.argv")))

    def test_without_a_key_the_alternate_root_is_not_even_formatted(self):
        key = self.r.sandbox.path("/etc/update.pub")
        os.rename(key, key + ".away")
        try:
            self.r.clear_partition()
            state = self.request_update(sign(self.update_file(), UPDATE_KEY))
            self.assertEqual(state[0], STATE_FAILED)
            self.assertIn("Update: no update key in /etc/update.pub, updates are refused",
                          self.r.sandbox.console_text())
            probe = subprocess.run(["dumpe2fs", "-h", self.r.partition()], capture_output=True, timeout=30)
            self.assertNotEqual(probe.returncode, 0, "the alternate root was formatted")
        finally:
            os.rename(key + ".away", key)

    def test_a_silent_server_times_out_after_three_resends(self):
        start = len(self.r.syslog_lines(0, timeout=0))
        self.r.transfer("update", "update.ztk", address="127.0.0.3", wait=False)
        for step in range(4):
            self.assertEqual(self.r.show()["update"][0], 2, f"ended before time-out {step + 1}")
            self.r.driver.command("advance 31")
        self.assertEqual(self.r.show()["update"][:2], (STATE_FAILED, 10))
        lines = [line for line in self.r.syslog_lines(start + 8)[start:] if line.startswith("A ")]
        self.assertEqual(sum(line.endswith("We're still on block 0") for line in lines), 4, lines)


if __name__ == "__main__":
    unittest.main(verbosity=2)
