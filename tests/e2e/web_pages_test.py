"""The unit's own web pages (rack/webcgi/www) on scripts/rack-demo --headless:
Debian's chromium, driven by playwright-core, logs in as admin and opens
every page; each value a page shows (with the object's description beside
it) equals what snmpget reads for that object at the same moment; an
output switched ON on the page closes its relay on the simulated board, a
filter threshold edited on the page reads back by SNMP, a message is
acknowledged; the guest sees every page and the agent's refusal of a
change; no page prints "not found!". Screenshots of the index, filters and
messages pages land in the build folder."""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness.browser import missing_browser_prerequisite  # noqa: E402
from harness.rack_demo import HeadlessDemo  # noqa: E402
from harness.waits import wait_for  # noqa: E402

BUILD = os.environ.get("RACK_DEMO_BUILD", "")
NODE_MODULES = os.environ.get("WEBCGI_NODE_MODULES", "")
LOGS = os.environ.get("TEST_LOG_DIR", BUILD)
PAGES = os.path.join(HERE, "..", "..", "rack", "webcgi", "www")
SCENARIO = os.path.join(HERE, "webcgi_browser", "web_pages_scenario.js")
SKIP = 77
WAIT = 60
SNMP = ["snmpget", "-v1", "-c", "public", "-On", "-m", "", "-M", "/nonexistent", "-t", "2", "-r", "2"]
# Page and agent read a time-ticks value a moment apart.
TICKS_SLACK = 60
NEW_THRESHOLD = 30
MESSAGE = "Door open"  # filter 1 of the demo's configuration, on input 1


def value_names(enterprise):
    """Display names of integer values, by the OID (column or object) the pages give them for."""
    names = {}
    for path in glob.glob(os.path.join(PAGES, "*.html")):
        with open(path) as f:
            for spec in re.findall(r"<SNMP_VAR>(.*?)</SNMP_VAR>", f.read()):
                if "{" not in spec:
                    continue
                oid = re.split(r"[,<]", spec.strip())[0]
                oid = (enterprise + oid[1:]) if oid.startswith("~") else (".1.3.6.1.2.1" + oid[1:]) \
                    if oid.startswith("/") else oid
                pairs = spec[spec.index("{") + 1:spec.index("}")].split("|")
                names[oid.rstrip(".")] = {int(p.split("=", 1)[0]): p.split("=", 1)[1] for p in pairs}
    return names


def names_for(names, oid):
    keys = [k for k in names if oid == k or oid.startswith(k + ".")]
    return names[max(keys, key=len)] if keys else {}


def agent_values(snmp_text):
    """{OID: (type, value text)} from snmpget -On output."""
    values = {}
    for line in snmp_text.splitlines():
        match = re.match(r"^(\.[\d.]+) = (?:([\w-]+): )?(.*)$", line)
        if match:
            values[match.group(1)] = (match.group(2) or "", match.group(3))
    return values


def page_seconds(text):
    match = re.match(r"\s*(\d+) days (\d+):(\d+):(\d+)", text)
    return int(match.group(1)) * 86400 + int(match.group(2)) * 3600 + int(match.group(3)) * 60 + int(match.group(4))


def expected_text(kind, value, names):
    """What a page shows for the agent's value (type and text as snmpget printed them)."""
    if kind == "STRING" or kind == "":
        text = value[1:-1] if value.startswith('"') and value.endswith('"') else value
        return text or "-"
    number = int(re.search(r"-?\d+", value).group(0))
    return names.get(number, str(number)) if kind == "INTEGER" else str(number)


class WebPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo = HeadlessDemo(BUILD, os.path.join(LOGS, "web-pages-demo.log"))
        cls.addClassCleanup(cls.demo.stop)
        sysobject = cls.snmp(".1.3.6.1.2.1.1.2.0")
        cls.enterprise = re.search(r"OID: (\.[\d.]+)", sysobject).group(1)
        # A message in the log: input 1 trips the demo's filter 1.
        cls.demo.racksim("--input", "1=1")
        wait_for("filter 1's message", lambda: MESSAGE in cls.walk(cls.enterprise + ".8.1.1.3"), WAIT,
                 shown=lambda: cls.walk(cls.enterprise + ".8.1.1.3"))
        cls.seen = cls.run_browser()

    @classmethod
    def snmp(cls, *oids):
        result = cls.demo.management(*SNMP, cls.demo.unit, *oids)
        if result.returncode != 0:
            raise AssertionError(result.stderr)
        return result.stdout

    @classmethod
    def walk(cls, oid):
        return cls.demo.management("snmpwalk", *SNMP[1:], cls.demo.unit, oid).stdout

    @classmethod
    def run_browser(cls):
        profile = tempfile.mkdtemp(prefix="webpages-chromium-")
        cls.addClassCleanup(shutil.rmtree, profile, ignore_errors=True)
        config_path = profile + ".json"
        cls.addClassCleanup(lambda: os.path.exists(config_path) and os.remove(config_path))
        for name in ("index", "filters", "messages"):
            shot = os.path.join(LOGS, f"web-pages-{name}.png")
            if os.path.exists(shot):
                os.remove(shot)
        with open(config_path, "w") as f:
            json.dump({"base": cls.demo.web, "admin": {"user": "admin", "password": "admin"},
                       "guest": {"user": "guest", "password": "guest"}, "refusedPassword": "admi",
                       "snmpget": ["ip", "netns", "exec", cls.demo.namespace, *SNMP, cls.demo.unit],
                       "threshold": NEW_THRESHOLD, "message": MESSAGE, "shots": LOGS, "profile": profile}, f)
        env = dict(os.environ, NODE_PATH=NODE_MODULES, HOME=profile)
        result = subprocess.run(["node", SCENARIO, config_path], capture_output=True, text=True, timeout=600, env=env)
        if result.returncode != 0:
            raise AssertionError(result.stderr[-3000:])
        return json.loads(result.stdout.strip().splitlines()[-1])

    def test_admin_pages_show_the_agent_values(self):
        names = value_names(self.enterprise)
        admin = self.seen["admin"]
        self.assertEqual(admin["login"], "indexpage")
        self.assertEqual(set(admin["pages"]), {"index", "io", "sensors", "filters", "messages", "users", "system",
                                               "filter"})
        for name, page in admin["pages"].items():
            with self.subTest(page=name):
                self.assertEqual(page["body"], name + "page")
                self.assertNotIn("not found!", page["text"])
                self.assertNotIn("snmpvars_", page["text"])
                agent = agent_values(page["snmp"])
                # Shown values with their value names; form fields hold the plain numbers.
                shown = [(d, t, True) for d, t in page["values"]]
                shown += [(d, t, False) for d, t in page["fields"] if t is not None]
                self.assertGreater(len(shown), 5)
                for description, text, named in shown:
                    oid = description.split(",")[0]
                    kind, value = agent[oid]
                    if kind == "Timeticks":
                        ticks = int(re.search(r"\((\d+)\)", value).group(1))
                        self.assertLessEqual(abs(page_seconds(text) - ticks // 100), TICKS_SLACK, (oid, text, value))
                    else:
                        self.assertEqual(text, expected_text(kind, value, names_for(names, oid) if named else {}), oid)
        self.assertIn("Door open", admin["pages"]["index"]["text"])
        self.assertNotIn("password", admin["pages"]["users"]["text"].lower().replace("passwords", ""))

    def test_admin_changes_land_in_the_unit(self):
        admin = self.seen["admin"]
        switched = admin["switched"]
        self.assertEqual((switched["body"], switched["effect"]), ("iopage", "ON"))
        wait_for("relay 3 closed", lambda: " K3 on" in self.demo.relay_line(), WAIT, shown=self.demo.relay_line)

        threshold = admin["threshold"]
        self.assertEqual((threshold["body"], threshold["shown"], threshold["field"]),
                         ("filterpage", str(NEW_THRESHOLD), str(NEW_THRESHOLD)))
        self.assertIn("Filter 3", threshold["heading"])
        self.assertIn(f"INTEGER: {NEW_THRESHOLD}", self.snmp(self.enterprise + ".7.5.1.4.3.1"))

        slot = admin["acknowledged"]["slot"]
        self.assertIsNotNone(slot, "no row shows the message")
        self.assertEqual((admin["acknowledged"]["body"], admin["acknowledged"]["shown"]), ("messagespage", "yes"))
        self.assertIn("INTEGER: 2", self.snmp(f"{self.enterprise}.8.1.1.6.{slot}"))
        for step in ("switched", "threshold", "acknowledged"):
            self.assertNotIn("snmpvars_", admin[step]["text"], step)
        self.assertEqual(admin["logout"], "loginpage")

        for name in ("index", "filters", "messages"):
            with open(os.path.join(LOGS, f"web-pages-{name}.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_login_refusal_and_guest(self):
        self.assertEqual(self.seen["refused"], {"page": "loginpage", "note": "Name or password refused"})
        guest = self.seen["guest"]
        self.assertEqual(guest["login"], "indexpage")
        for name, page in guest["pages"].items():
            with self.subTest(page=name):
                self.assertEqual(page["body"], name + "page")
                self.assertNotIn("not found!", page["text"])
        # The guest's change is refused and the page says so; output 3 stays ON.
        switched = guest["switched"]
        self.assertEqual((switched["body"], switched["effect"]), ("iopage", "ON"))
        self.assertIn("snmpvars_set () : snmp_request failed", switched["text"])
        self.assertIn("INTEGER: 2", self.snmp(self.enterprise + ".3.1.1.3.3"))
        self.assertEqual(self.seen["dialogs"], [])
        self.assertEqual(self.seen["outside"], [])


if __name__ == "__main__":
    reason = missing_browser_prerequisite(NODE_MODULES, ("/usr/bin/snmpget",))
    if reason:
        print("skipped:", reason)
        sys.exit(SKIP)
    unittest.main(verbosity=2)
