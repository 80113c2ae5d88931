"""webcgi (its ASan/UBSan build) in a rack test root: run with CGI variables and behind busybox httpd,
against Debian's snmpd (and the SNMP layer's test agent) on 127.0.0.1:161, its
requests counted on the loopback by tshark, its pages read by curl and by
Debian's chromium driven by playwright-core. The scenario with snmpd has a /tmp
sized like the unit's RAM disk (600 KB, 72 inodes)."""

import gzip
import json
import select
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.browser import missing_browser_prerequisite  # noqa: E402
from harness.rack_sandbox import RackSandbox  # noqa: E402

WEBCGI = os.environ["WEBCGI"]
CONFIG_TOOL = os.environ["WEBCGI_CONFIG_TOOL"]
TEST_AGENT = os.environ["SNMP_TEST_AGENT"]
PAGES = os.environ["WEBCGI_PAGES"]
NODE_MODULES = os.environ.get("WEBCGI_NODE_MODULES", "")
BROWSER_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "webcgi_browser", "browser_scenario.js")
LOGS = os.environ.get("TEST_LOG_DIR", ".")
SKIP = 77

E = ".1.3.6.1.4.1.32473.10"
CGI_DIR = "/www/cgi-bin"
SNMP_QUIET = ["-m", "", "-M", "/nonexistent"]
HTTP_PORT = 8080
FORM = "application/x-www-form-urlencoded"
SYSNAME = ".1.3.6.1.2.1.1.5.0,s,0,0,0"
# The pause before a login attempt per earlier refusal of its address, and its bound (milliseconds).
PAUSE_STEP_MS, PAUSE_MAX_MS = 100, 3000
SESSIONS_PER_USER = 2
# Writes each syslog datagram to 127.0.0.1:514 as a line.
SYSLOG_RECEIVER = (
    "import socket, sys\n"
    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "s.bind(('127.0.0.1', 514))\n"
    "print('ready', flush=True)\n"
    "while True:\n"
    "    print(s.recv(4096).rstrip(b'\\0').decode(errors='replace'), flush=True)\n"
)


def snmpd_conf():
    lines = ["rocommunity pubread 127.0.0.1", "rwcommunity privwrite 127.0.0.1", "agentaddress udp:127.0.0.1:161",
             "sysDescr webcgi scenario unit",
             f"override {E}.3.1.0 integer 1",
             f"override -rw {E}.6.1.0 integer 5",
             f"override {E}.7.10.0 octet_str ten",
             f"override {E}.7.1.0 octet_str one"]
    for row in (1, 2, 3):
        lines.append(f"override {E}.5.1.1.{row} octet_str port{row}")
        lines.append(f"override {E}.5.1.2.{row} integer {row * 10}")
    for n in range(1, 71):
        lines.append(f"override {E}.9.{n}.0 integer {n}")
    for n in range(1, 21):
        lines.append(f"override -rw {E}.8.{n}.0 octet_str initial")
    return "\n".join(lines) + "\n"


def page(head, body):
    return f"<html><head>{head}</head><body>{body}</body></html>\n"


def scenario_pages():
    pages = {}
    for name in ("index.html", "login.html", "status.html"):
        with open(os.path.join(PAGES, name)) as f:
            pages[name] = f.read()
    seventy = "".join(f"<SNMP_VAR>~.9.{n}.0,i!</SNMP_VAR>" for n in range(1, 71))
    pages["seventy.html"] = page(seventy, "".join(f"[<SNMP_VAR>~.9.{n}.0</SNMP_VAR>]" for n in range(1, 71)))
    pages["mixed.html"] = page("<SNMP_VAR>/.1.5.0,s!</SNMP_VAR><SNMP_VAR>/.1.1.0,s!</SNMP_VAR>"
                               "<SNMP_VAR>~.3.1,i</SNMP_VAR>",
                               "[<SNMP_VAR>/.1.5.0</SNMP_VAR>][<SNMP_VAR>/.1.1.0</SNMP_VAR>]"
                               "[<SNMP_VAR>~.3.1</SNMP_VAR>]")
    pages["table.html"] = page("<SNMP_ROW><SNMP_VAR>~.5.1.1,s</SNMP_VAR><SNMP_VAR>~.5.1.2,i</SNMP_VAR></SNMP_ROW>",
                               "<SNMP_ROW>(<SNMP_VAR>~.5.1.1</SNMP_VAR>:<SNMP_VAR>~.5.1.2</SNMP_VAR>)</SNMP_ROW>")
    pages["nohead.html"] = "<html><body>[<SNMP_VAR>/.1.5.0</SNMP_VAR>]</body></html>\n"
    pages["order.html"] = page("<SNMP_VAR>~.7.10.0,s!</SNMP_VAR><SNMP_VAR>~.7.1.0,s!</SNMP_VAR>",
                               "[<SNMP_VAR>~.7.1.0</SNMP_VAR>][<SNMP_VAR>~.7.10.0</SNMP_VAR>]")
    pages["name.html"] = page("<SNMP_VAR>/.1.5.0,s!</SNMP_VAR>", "[<SNMP_VAR>/.1.5.0</SNMP_VAR>]<X0>")
    pages["missing.html"] = page("<SNMP_VAR>/.1.5.0,s!</SNMP_VAR><SNMP_VAR>~.99.1.0,s!</SNMP_VAR>"
                                 "<SNMP_VAR>/.1.1.0,s!</SNMP_VAR>"
                                 "<SNMP_ROW><SNMP_VAR>~.5.1.1,s</SNMP_VAR><SNMP_VAR>~.5.1.2,i</SNMP_VAR></SNMP_ROW>",
                                 "[<SNMP_VAR>/.1.5.0</SNMP_VAR>][<SNMP_VAR>~.99.1.0</SNMP_VAR>]"
                                 "[<SNMP_VAR>/.1.1.0</SNMP_VAR>]"
                                 "<SNMP_ROW>(<SNMP_VAR>~.5.1.1</SNMP_VAR>:<SNMP_VAR>~.5.1.2</SNMP_VAR>)</SNMP_ROW>")
    return {f"{CGI_DIR}/{name}": text for name, text in pages.items()}


class Unit:
    """One test root: webcgi in /www/cgi-bin beside an agent on 127.0.0.1:161."""

    def __init__(self, test_case, programs=None, unit_tmp=False):
        """unit_tmp: /tmp is a file system as small as the unit's RAM disk."""
        self.case = test_case
        self.sandbox = RackSandbox(programs={f"{CGI_DIR}/webcgi": WEBCGI, **(programs or {})},
                                   files=scenario_pages())
        self.sandbox.start_namespaces()
        test_case.addClassCleanup(self.sandbox.close)
        self.must(["ip", "link", "set", "lo", "up"])
        if unit_tmp:
            self.must(["mount", "-t", "tmpfs", "-o", "size=600k,nr_inodes=72,mode=1777", "unittmp", "/tmp"])

    def tmp_path(self, name=""):
        """The host path of /tmp/name as the processes inside see it."""
        return f"/proc/{self.sandbox.init_pid}/root/tmp/{name}"

    def must(self, argv, **kwargs):
        result = self.sandbox.run(argv, **kwargs)
        if result.returncode != 0:
            raise AssertionError(f"{argv}: {result.returncode}\n{result.stderr.decode(errors='replace')}")
        return result

    def write_config(self, read="pubread", write="privwrite", users=("ann:secret:write", "bob:pw:read"),
                     extra=("logdest=127.0.0.1",)):
        subprocess.run([CONFIG_TOOL, self.sandbox.path("/var/conf/config"), read, write, *users, *extra],
                       check=True)

    def write_plain_config(self, text):
        with gzip.open(self.sandbox.path("/var/conf/config"), "wt") as f:
            f.write(text)

    def start_logged(self, argv, log_name, env=None):
        log = open(os.path.join(LOGS, log_name), "wb")
        self.case.addClassCleanup(log.close)
        return self.sandbox.start(argv, env=env, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)

    def snmp(self, tool, community, *args):
        return self.sandbox.run([tool, "-v1", "-On", "-t", "1", "-r", "0", *SNMP_QUIET, "-c", community,
                                 "127.0.0.1", *args])

    def wait_for_agent(self, community):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.snmp("snmpget", community, ".1.3.6.1.2.1.1.5.0").returncode == 0:
                return
            time.sleep(0.2)
        raise AssertionError("no agent answers on 127.0.0.1:161")

    def cgi(self, fields=None, method="POST", env=None, body=None):
        """webcgi run with CGI variables, as the server runs it (env adds to them; a
        value None leaves one out); returns (status, stdout)."""
        query = "&".join(f"{k}={v}" for k, v in (fields or {}).items())
        variables = {"REQUEST_METHOD": method}
        if method == "GET":
            variables["QUERY_STRING"] = query
            data = b""
        else:
            data = (body if body is not None else query).encode()
            variables.update(CONTENT_TYPE=FORM, CONTENT_LENGTH=str(len(data)))
        variables.update(env or {})
        variables = {k: v for k, v in variables.items() if v is not None}
        result = self.sandbox.run(["sh", "-c", f"cd {CGI_DIR} && exec ./webcgi"], env=variables, input=data,
                                  timeout=60)
        errors = result.stderr.decode(errors="replace")
        if "Sanitizer" in errors or "runtime error" in errors:
            raise AssertionError("webcgi (ASan/UBSan build): " + errors[-3000:])
        return result.returncode, result.stdout.decode(errors="replace")

    def host_command(self, argv, **kwargs):
        """A host program in the test root's network namespace only."""
        return ["nsenter", "--target", str(self.sandbox.init_pid), "--net", *argv]

    def curl(self, *args):
        result = subprocess.run(self.host_command(["curl", "-s", "--max-time", "30", *args]), capture_output=True,
                                timeout=60)
        return result.stdout.decode(errors="replace")

    def curl_status(self, *args):
        """(HTTP status, body) of a request."""
        out = self.curl("-w", "\n%{http_code}", *args)
        body, _, code = out.rpartition("\n")
        return int(code), body

    def session_files(self):
        return sorted(n for n in os.listdir(self.tmp_path()) if n.startswith("session"))


class Capture:
    """tshark on the test root's loopback: the SNMP requests sent to port 161."""

    def __init__(self, unit, name):
        self.unit = unit
        self.path = os.path.join(LOGS, f"webcgi-{name}.pcap")
        if os.path.exists(self.path):
            os.remove(self.path)

    def __enter__(self):
        self.process = subprocess.Popen(self.unit.host_command(["tshark", "-q", "-i", "lo", "-f", "udp port 161",
                                                                "-w", self.path]),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 20
        while not os.path.exists(self.path) or os.path.getsize(self.path) == 0:
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.stop()
                raise AssertionError("tshark did not start")
            time.sleep(0.1)
        time.sleep(0.3)
        return self

    def __exit__(self, *exc):
        time.sleep(0.5)
        self.stop()
        return False

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, 15)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, 9)
                self.process.wait(timeout=10)

    def requests(self):
        """(PDU type, binding count, UDP payload length, community) of each request to port 161;
        a retransmission (same source port and request id) counts once."""
        fields = subprocess.run(["tshark", "-r", self.path, "-Y", "udp.dstport == 161", "-T", "fields",
                                 "-E", "separator=|", "-e", "snmp.data", "-e", "snmp.name", "-e", "udp.length",
                                 "-e", "snmp.community", "-e", "udp.srcport", "-e", "snmp.request_id"],
                                capture_output=True, text=True, timeout=60, check=True)
        requests = []
        seen = set()
        for line in fields.stdout.splitlines():
            pdu, names, length, community, port, request_id = line.split("|")
            if (port, request_id) in seen:
                continue
            seen.add((port, request_id))
            requests.append((int(pdu), len(names.split(",")) if names else 0, int(length) - 8, community))
        return requests


def login(unit, user="ann", password="secret", address=None):
    status, out = unit.cgi({"username": user, "password": password, "file": "index.html"},
                           env={"REMOTE_ADDR": address} if address else None)
    match = re.search(r"session=([A-Za-z0-9]{6})", out)
    return match.group(1) if match else None


def read_line(stream, timeout):
    """One line of an unbuffered pipe, or None after timeout seconds."""
    ready, _, _ = select.select([stream], [], [], timeout)
    return stream.readline().decode(errors="replace") if ready else None


GET, GETNEXT, SET = 0, 1, 3


class WebcgiWithSnmpd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.unit = Unit(cls, unit_tmp=True)
        cls.unit.write_config()
        with open(cls.unit.sandbox.path("/etc/snmpd.conf"), "w") as f:
            f.write(snmpd_conf())
        cls.unit.start_logged(["/usr/sbin/snmpd", "-f", "-C", "-c", "/etc/snmpd.conf", *SNMP_QUIET, "-Lo",
                               "-p", "/tmp/snmpd.pid"], "webcgi-snmpd.log", env={"SNMP_PERSISTENT_DIR": "/var/snmp"})
        cls.unit.wait_for_agent("pubread")
        httpd_log = os.path.join(LOGS, "webcgi-httpd.log")
        cls.addClassCleanup(cls.check_server_log, httpd_log)
        cls.unit.start_logged(["busybox", "httpd", "-f", "-p", f"127.0.0.1:{HTTP_PORT}", "-h", "/www"],
                              os.path.basename(httpd_log))
        cls.base = f"http://127.0.0.1:{HTTP_PORT}"
        deadline = time.monotonic() + 20
        while "loginpage" not in cls.unit.curl(cls.base + "/cgi-bin/webcgi"):
            if time.monotonic() > deadline:
                raise AssertionError("busybox httpd does not serve webcgi")
            time.sleep(0.2)

    @staticmethod
    def check_server_log(path):
        """webcgi's standard error under the server: no sanitizer report."""
        with open(path, errors="replace") as f:
            text = f.read()
        if "Sanitizer" in text or "runtime error" in text:
            raise AssertionError("webcgi (ASan/UBSan build) under httpd:\n" + text[-3000:])

    def sysname(self):
        out = self.unit.snmp("snmpget", "pubread", ".1.3.6.1.2.1.1.5.0").stdout.decode()
        match = re.search(r'STRING: "?(.*?)"?$', out.strip())
        return match.group(1) if match else out

    def set_sysname(self, text):
        self.assertEqual(self.unit.snmp("snmpset", "privwrite", ".1.3.6.1.2.1.1.5.0", "s", text).returncode, 0)

    def page_with_login(self, name, extra=None, user="ann", password="secret"):
        fields = {"username": user, "password": password, "file": name}
        fields.update(extra or {})
        return self.unit.cgi(fields)

    def set_in_session(self, fields, user="ann", password="secret"):
        """A form of name.html sent by POST within a session of user."""
        session = login(self.unit, user, password)
        self.assertIsNotNone(session, user)
        return self.unit.cgi({"session": f"session={session}", "file": "name.html", **fields})

    def test_batched_fetches(self):
        with Capture(self.unit, "seventy") as capture:
            status, out = self.page_with_login("seventy.html")
        self.assertEqual(status, 0, out)
        self.assertIn("[1][2]", out)
        self.assertIn("[69][70]", out)
        self.assertEqual([(p, n) for p, n, _, _ in capture.requests()], [(GET, 64), (GET, 6)])

        with Capture(self.unit, "mixed") as capture:
            status, out = self.page_with_login("mixed.html")
        self.assertIn("][webcgi scenario unit][1]", out)
        self.assertEqual([(p, n) for p, n, _, _ in capture.requests()], [(GET, 2), (GETNEXT, 1)])

        with Capture(self.unit, "table") as capture:
            status, out = self.page_with_login("table.html")
        self.assertIn("(port1:10)(port2:20)(port3:30)", out)
        self.assertEqual(out.count("(port"), 3)
        self.assertEqual([(p, n) for p, n, _, _ in capture.requests()], [(GETNEXT, 2)] * 4)

        status, out = self.page_with_login("nohead.html")
        self.assertIn("[OID .1.3.6.1.2.1.1.5.0 not found!]", out)

        # A head listing .7.10 before .7.1: each body variable shows its own value.
        status, out = self.page_with_login("order.html")
        self.assertIn("[one][ten]", out)

        # An object the agent lacks: its one message, and the page's other values and rows stand.
        self.set_sysname("ztk")
        status, out = self.page_with_login("missing.html")
        self.assertIn(f"[ztk][OID {E}.99.1.0 not found!][webcgi scenario unit](port1:10)(port2:20)(port3:30)", out)
        self.assertEqual(out.count("not found"), 1)

    def test_sets(self):
        session = login(self.unit)
        with Capture(self.unit, "set-sysname") as capture:
            status, out = self.unit.cgi({"session": session, "file": "name.html", SYSNAME: "rack-web"})
        self.assertEqual(status, 0, out)
        self.assertEqual(self.sysname(), "rack-web")
        self.assertIn("[rack-web]", out)
        self.assertEqual([(p, n) for p, n, _, _ in capture.requests()], [(SET, 1), (GET, 1)])

        # "-1" is skipped: no set request at all.
        with Capture(self.unit, "set-negative") as capture:
            self.unit.cgi({"session": session, "file": "name.html", f"{E}.6.1.0,i,0,100,0": "-1"})
        self.assertNotIn(SET, [p for p, _, _, _ in capture.requests()])

        # 20 strings of 100 characters: requests the agent reads whole, all landing.
        fields = {f"{E}.8.{n}.0,s,0,0,0": chr(ord("a") + n) * 100 for n in range(1, 21)}
        with Capture(self.unit, "set-twenty") as capture:
            status, out = self.unit.cgi({"session": session, "file": "name.html", **fields})
        self.assertNotIn("snmpvars_set", out)
        sets = [(n, size) for p, n, size, _ in capture.requests() if p == SET]
        self.assertGreater(len(sets), 1)
        self.assertEqual(sum(n for n, _ in sets), 20)
        self.assertTrue(all(size < 1800 for _, size in sets), sets)
        for n in range(1, 21):
            got = self.unit.snmp("snmpget", "pubread", f"{E}.8.{n}.0").stdout.decode()
            self.assertIn(chr(ord("a") + n) * 100, got)

    def test_read_only_user_cannot_set(self):
        before = self.sysname()
        session = login(self.unit, "bob", "pw")
        with Capture(self.unit, "set-readonly") as capture:
            status, out = self.unit.cgi({"session": session, "file": "name.html", SYSNAME: "hijack"})
        self.assertIn("snmpvars_set () : snmp_request failed - skipping ...", out)
        self.assertEqual(self.sysname(), before)
        # Its empty write community is never replaced by the read community.
        self.assertNotIn(SET, [p for p, _, _, _ in capture.requests()])

    def test_write_right_words(self):
        try:
            for rights, may_write in (("nowrite", False), ("WRITE", True), ("write", True)):
                self.unit.write_plain_config("\n[GENERAL]\nUSER=bob pw %s\n[SNMP]\nREAD-COMMUNITY=pubread\n"
                                             "WRITE-COMMUNITY=privwrite\n" % rights)
                name = "by-" + rights
                status, out = self.set_in_session({SYSNAME: name}, user="bob", password="pw")
                self.assertEqual(self.sysname() == name, may_write, rights)
        finally:
            self.unit.write_config()

    def test_page_names_and_escaping(self):
        session = login(self.unit)
        self.assertIsNotNone(session)
        # Only page files of the page folder, by a bare name ending in ".html".
        for name in ("/var/conf/config", "/etc/passwd", "../x", "..", f"/tmp/session{session}",
                     "../../var/conf/config", "webcgi", "./webcgi", "index.htm", "index.html/", ".html"):
            status, out = self.unit.curl_status(f"{self.base}/cgi-bin/webcgi?session={session}&file={name}")
            self.assertEqual(status, 404, name)
            self.assertIn("<h1>Error</h1>", out, name)
            self.assertIn("Error opening input file", out, name)
            self.assertNotIn("ELF", out, name)
            self.assertNotIn("secret", out)
            self.assertNotIn("privwrite", out)
            self.assertNotIn("root:", out)

        self.set_sysname('<img src=x onerror="window.__injected=1">')
        out = self.unit.curl(f"{self.base}/cgi-bin/webcgi?session={session}&file=name.html"
                             "&X0=%3Cscript%3Ealert(1)%3C/script%3E")
        self.assertIn("[&lt;img src=x onerror=&quot;window.__injected=1&quot;&gt;]", out)
        self.assertIn("&lt;script&gt;alert(1)&lt;/script&gt;", out)
        self.assertNotIn("<img", out)
        self.assertNotIn("<script", out)
        self.set_sysname("ztk")

    def test_sessions(self):
        session = login(self.unit)
        path = self.unit.tmp_path(f"session{session}")
        # A valid request renews the access time.
        subprocess.run(["touch", "-a", "-d", "-1000 seconds", path], check=True)
        out = self.unit.curl(f"{self.base}/cgi-bin/webcgi?session={session}&file=status.html")
        self.assertIn("statuspage", out)
        self.assertGreater(os.stat(path).st_atime, time.time() - 60)
        # The Referer carries the session.
        out = self.unit.curl("-e", f"{self.base}/cgi-bin/webcgi?session={session}&file=x.html",
                             f"{self.base}/cgi-bin/webcgi?file=status.html")
        self.assertIn("statuspage", out)
        # The sweep removes files unused for more than 2100 s, whoever's they are.
        other = login(self.unit, "bob", "pw")
        other_path = self.unit.tmp_path(f"session{other}")
        subprocess.run(["touch", "-a", "-d", "-2101 seconds", other_path], check=True)
        subprocess.run(["touch", "-a", "-d", "-2000 seconds", path], check=True)
        self.unit.curl(f"{self.base}/cgi-bin/webcgi")
        self.assertFalse(os.path.exists(other_path))
        self.assertTrue(os.path.exists(path))
        # Expired by the session check after 1800 s.
        subprocess.run(["touch", "-a", "-d", "-1801 seconds", path], check=True)
        out = self.unit.curl(f"{self.base}/cgi-bin/webcgi?session={session}&file=status.html")
        self.assertIn("loginpage", out)
        self.assertFalse(os.path.exists(path))

    def test_sessions_bounded(self):
        """Logins replace their user's oldest sessions: /tmp, as small as the unit's, never fills."""
        def guest_login(_):
            return self.unit.cgi({"username": "bob", "password": "pw", "file": "index.html"},
                                 env={"REMOTE_ADDR": "192.0.2.70"})
        with ThreadPoolExecutor(max_workers=4) as pool:
            answers = list(pool.map(guest_login, range(100)))
        self.assertTrue(all("indexpage" in out for _, out in answers))
        self.assertLessEqual(len(self.unit.session_files()), 2 * SESSIONS_PER_USER)
        space = os.statvfs(self.unit.tmp_path())
        self.assertGreater(space.f_ffree, 20)
        session = login(self.unit)
        self.assertIn("statuspage", self.unit.curl(f"{self.base}/cgi-bin/webcgi?session={session}&file=status.html"))

        # When no session file can be made, the answer says so with its status.
        for name in self.unit.session_files():
            os.remove(self.unit.tmp_path(name))
        fillers = []
        try:
            while True:
                path = self.unit.tmp_path(f"filler{len(fillers)}")
                try:
                    open(path, "wb").close()
                except OSError:
                    break
                fillers.append(path)
            self.assertLess(len(fillers), 72)
            status, out = self.unit.cgi({"username": "ann", "password": "secret", "file": "index.html"})
            self.assertTrue(out.startswith("Status: 503 "), out[:200])
            self.assertIn("Content-type: text/html\n\n", out)
            self.assertIn("Error creating session file", out)
        finally:
            for path in fillers:
                os.remove(path)

    def test_refused_logins_logged_and_paused(self):
        # Unbuffered: each line read is a line taken from the pipe, so select sees what is left.
        receiver = self.unit.sandbox.start(["python3", "-c", SYSLOG_RECEIVER], stdout=subprocess.PIPE, bufsize=0)
        self.addCleanup(lambda: (os.killpg(receiver.pid, 9), receiver.wait(timeout=10)))
        self.assertEqual(read_line(receiver.stdout, 20), "ready\n")

        def attempts(address, password, count):
            start = time.monotonic()
            pages = [self.unit.cgi({"username": "bob", "password": password, "file": "index.html"},
                                   env={"REMOTE_ADDR": address})[1] for _ in range(count)]
            return time.monotonic() - start, pages

        wrong_time, pages = attempts("192.0.2.66", "Guess-pw-1", 20)
        self.assertTrue(all("loginpage" in p for p in pages))
        right_time, pages = attempts("192.0.2.67", "pw", 20)
        self.assertTrue(all("indexpage" in p for p in pages))
        # Each wrong attempt waited for the refusals before it.
        pauses = sum(min(n * PAUSE_STEP_MS, PAUSE_MAX_MS) for n in range(20)) / 1000
        self.assertGreaterEqual(wrong_time, pauses)
        self.assertGreater(wrong_time, right_time)
        # The right password from the guessing address still logs in, after its pause.
        took, pages = attempts("192.0.2.66", "pw", 1)
        self.assertIn("indexpage", pages[0])
        self.assertGreaterEqual(took, 20 * PAUSE_STEP_MS / 1000)
        # Attempts arriving together wait one after the other.
        start = time.monotonic()
        with ThreadPoolExecutor(max_workers=3) as pool:
            pages = list(pool.map(lambda _: attempts("192.0.2.66", "pw", 1)[1][0], range(3)))
        self.assertTrue(all("indexpage" in p for p in pages))
        self.assertGreaterEqual(time.monotonic() - start, 3 * 20 * PAUSE_STEP_MS / 1000)

        # The unit's log: each refusal with name and address, never the password.
        lines = []
        while len(lines) < 20:
            line = read_line(receiver.stdout, 20)
            self.assertIsNotNone(line, lines)
            lines.append(line)
        self.assertTrue(all(re.match(r"<42>\w{3} [ \d]\d \d\d:\d\d:\d\d webcgi: login of bob refused from 192\.0\.2\.66$",
                                     line.strip()) for line in lines), lines)
        self.assertIsNone(read_line(receiver.stdout, 1))

    def test_writes_only_from_own_pages(self):
        session = login(self.unit)
        cgi = f"{self.base}/cgi-bin/webcgi"
        own = f"http://127.0.0.1:{HTTP_PORT}"
        form = f"session=session%3D{session}&file=name.html&{SYSNAME}=changed"
        refused = {
            "set by GET": ["-G", "--data", form, cgi],
            "log-in and set by GET": [f"{cgi}?username=ann&password=secret&file=name.html&{SYSNAME}=changed"],
            "foreign Origin": ["-H", "Origin: http://evil.example", "--data", form, cgi],
            "foreign Referer": ["-e", "http://evil.example/x.html", "--data", form, cgi],
            "session from the Referer only": ["-e", f"{cgi}?session={session}&file=name.html",
                                              "--data", f"file=name.html&{SYSNAME}=changed", cgi],
        }
        for case, args in refused.items():
            self.set_sysname("unchanged")
            out = self.unit.curl(*args)
            self.assertIn("Change refused", out, case)
            self.assertIn("[unchanged]", out, case)
            self.assertEqual(self.sysname(), "unchanged", case)
        out = self.unit.curl("-H", f"Origin: {own}", "-e", f"{own}/cgi-bin/webcgi", "--data", form, cgi)
        self.assertIn("[changed]", out)
        self.assertEqual(self.sysname(), "changed")
        self.set_sysname("ztk")

    def test_malformed_requests(self):
        """Each gets a short error page with a 4xx status, through the server and as the server runs it."""
        cgi = f"{self.base}/cgi-bin/webcgi"
        big = os.path.join(tempfile.mkdtemp(prefix="webcgi-big-"), "body")
        self.addCleanup(shutil.rmtree, os.path.dirname(big))
        with open(big, "wb") as f:
            f.write(b"a=" + b"x" * 65535)
        served = {
            "POST of 65,537 bytes": (413, ["--data-binary", f"@{big}", cgi]),
            "multipart without boundary": (400, ["-H", "Content-Type: multipart/form-data", "--data", "a=1", cgi]),
            "POST without Content-Type": (415, ["-H", "Content-Type:", "--data", "a=1", cgi]),
            "POST of plain text": (415, ["-H", "Content-Type: text/plain", "--data", "a=1", cgi]),
            "PUT": (405, ["-X", "PUT", "--data", "a=1", cgi]),
            "DELETE": (405, ["-X", "DELETE", cgi]),
        }
        for case, (expected, args) in served.items():
            status, out = self.unit.curl_status(*args)
            self.assertEqual(status, expected, case)
            self.assertIn("<h1>Error</h1>", out, case)
        run = {
            "CONTENT_LENGTH not a number": (411, {"CONTENT_LENGTH": "abc"}, "a=1"),
            "GET without QUERY_STRING": (400, {"REQUEST_METHOD": "GET", "QUERY_STRING": None}, None),
            "no request method": (400, {"REQUEST_METHOD": None}, None),
            "multipart over the limit": (413, {"CONTENT_TYPE": "multipart/form-data; boundary=b",
                                               "CONTENT_LENGTH": "99999999999999999999"}, ""),
        }
        for case, (expected, env, body) in run.items():
            status, out = self.unit.cgi(env=env, body=body)
            self.assertTrue(out.startswith(f"Status: {expected} "), f"{case}: {out[:200]}")
            self.assertIn("Content-type: text/html\n\n<html>", out, case)
            self.assertIn("<h1>Error</h1>", out, case)

    def test_browser(self):
        self.set_sysname('<img src=x onerror="window.__injected=1">')
        profile = tempfile.mkdtemp(prefix="webcgi-chromium-")
        self.addCleanup(shutil.rmtree, profile, ignore_errors=True)
        config_path = os.path.join(profile, "..", os.path.basename(profile) + ".json")
        self.addCleanup(lambda: os.path.exists(config_path) and os.remove(config_path))
        screenshot = os.path.join(LOGS, "webcgi-browser.png")
        with open(config_path, "w") as f:
            json.dump({"base": self.base, "user": "ann", "password": "secret", "newName": "rack-browser",
                       "refused": {"prefix": "secre", "suffix": "secrets", "empty": ""},
                       "sessionDir": self.unit.tmp_path(), "screenshot": screenshot,
                       "profile": profile}, f)
        env = dict(os.environ, NODE_PATH=NODE_MODULES, HOME=profile)
        result = subprocess.run(self.unit.host_command(["node", BROWSER_SCRIPT, config_path]), capture_output=True,
                                text=True, timeout=240, env=env)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        seen = json.loads(result.stdout.strip().splitlines()[-1])
        steps = seen["steps"]
        self.assertEqual(steps["first"], "loginpage")
        for refused in ("refused_prefix", "refused_suffix", "refused_empty"):
            self.assertEqual(steps[refused], "loginpage", refused)
        self.assertEqual(steps["login"], "indexpage")
        values = steps["values"]
        self.assertEqual(values["name"], '<img src=x onerror="window.__injected=1">')
        descr = self.unit.snmp("snmpget", "pubread", ".1.3.6.1.2.1.1.1.0").stdout.decode()
        self.assertIn(f'STRING: "{values["descr"]}"', descr)
        self.assertEqual(values["relay"], "on")
        self.assertEqual(values["ports"], [["port1", "10"], ["port2", "20"], ["port3", "30"]])
        self.assertEqual(steps["injected"], "no")
        self.assertEqual(steps["images"], 0)
        self.assertEqual(steps["status"]["page"], "statuspage")
        self.assertEqual(steps["home"], "indexpage")
        self.assertEqual(steps["set"], {"page": "indexpage", "name": "rack-browser"})
        # The same form from a page of another origin changes nothing.
        self.assertEqual(steps["foreign"]["page"], "indexpage")
        self.assertIn("Change refused", steps["foreign"]["text"])
        self.assertEqual(self.sysname(), "rack-browser")
        self.assertEqual(steps["x0"], {"page": "indexpage", "note": "<script>window.__injected=1</s",
                                       "injected": "no"})
        self.assertEqual(steps["notlogout"], "indexpage")
        self.assertEqual(steps["logout"], "loginpage")
        self.assertEqual(steps["after_logout"], "loginpage")
        self.assertEqual(steps["relogin"], "indexpage")
        self.assertEqual(steps["aged"], "loginpage")
        self.assertEqual(seen["dialogs"], [])
        self.assertTrue(os.path.getsize(screenshot) > 0)
        self.set_sysname("ztk")


class WebcgiWithTestAgent(unittest.TestCase):
    """The SNMP layer's test agent in read-only mode refuses the web's sets too."""

    @classmethod
    def setUpClass(cls):
        cls.unit = Unit(cls, programs={"/bin/snmp_test_agent": TEST_AGENT})
        cls.unit.write_config(read="public", write="private")
        agent = cls.unit.sandbox.start(["/bin/snmp_test_agent", "127.0.0.1", "161", "127.0.0.1"],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        cls.agent = agent
        cls.unit.wait_for_agent("public")

    def test_read_only_agent_refuses(self):
        self.agent.stdin.write(b"access 0\n")
        self.agent.stdin.flush()
        time.sleep(0.5)
        mode = ".1.3.6.1.4.1.1234.10.1.2.0"
        session = login(self.unit)
        status, out = self.unit.cgi({"session": session, "file": "name.html", f"{mode},i,1,3,0": "2"})
        self.assertIn("snmpvars_set () : snmp_setrequest returned error 2 Error, index 1", out)
        got = self.unit.snmp("snmpget", "public", mode).stdout.decode()
        self.assertIn("INTEGER: 1", got)


def missing_prerequisite():
    return missing_browser_prerequisite(NODE_MODULES, ("/usr/sbin/snmpd", "/usr/bin/snmpget", "/usr/bin/tshark",
                                                       "/usr/bin/busybox", "/usr/bin/curl"))


if __name__ == "__main__":
    reason = missing_prerequisite()
    if reason:
        print("skipped:", reason)
        sys.exit(SKIP)
    unittest.main(verbosity=2)
