"""The rack daemon's SNMP agent against net-snmp's tools in the rack test root:
a harness does the daemon's agent start-up and loop (UDP 161, the monitoring
engine's passes, the reconfiguration on SIGHUP, traps on command);
snmpwalk, snmpget, snmpset and snmptrap talk to it over the sandbox's
loopback, snmptrapd receives its traps, and second processes change the
configuration area or hold its lock as the console would."""

import os
import re
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.rack_sandbox import RackSandbox, _read_line  # noqa: E402
from harness.skip import skip_unless_root  # noqa: E402

RACKSIM = os.environ["RACKSIM"]
HARNESS = os.environ["SNMP_HARNESS"]
E = os.environ.get("ENTERPRISE_NUMBER", "32473")
GOLDEN = os.environ["SNMP_GOLDEN"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
RICH_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "rack", "lib", "tests",
                           "fixtures", "config_rich.txt")

ENT = f".1.3.6.1.4.1.{E}.10"
AGENT = "127.0.0.1"
START = 1700000000          # the harness's fixed clock at start-up
BUILD_DATE = 1699999980     # "/.date": 2023/11/14-22:13 UTC
ANSWER_TIMEOUT = 30
TRAP_LOG = "/tmp/traps.log"
TRAP_FORMAT = "TRAP %b enterprise=%N agent=%a generic=%w specific=%q %P vars=%v\\n"
TOOL_ENV = {"SNMP_PERSISTENT_DIR": "/tmp/snmp", "MIBS": "", "MIBDIRS": "/nonexistent"}
QUIET = ["-m", "", "-M", "/nonexistent"]
OBJECTS_OUTSIDE_FILTERS = 464
FILTER_OBJECTS = 1728

SNMP_SECTION = ("[SNMP]\nREAD-COMMUNITY=public\nWRITE-COMMUNITY=private\nTRAP-COMMUNITY=traps\n"
                "TRAPDEST=127.0.0.1\nAUTHTRAPS=NO\nSNMP-ACCESS=WRITE\n\n")
# Filter 5: digital input 2 alone, confirmable, reactivated after 300 s.
FILTER_5 = ("[FILTER]\nEFFECT=5 THRU\nTRAP=5 ONCE\nCONFIRMATION=5 YES\nREACTIVATION=5 300\n"
            "FEEDBACKEFFECT=5 OFF OFF\n"
            "INPUTEFFECT=5 OFF THRU OFF OFF OFF OFF OFF OFF OFF OFF OFF OFF OFF OFF\n"
            "TEMPERATUREEFFECT=5 OFF OFF OFF OFF\nHUMIDITYEFFECT=5 OFF OFF OFF OFF\nMAINSEFFECT=5 OFF OFF OFF\n")


def configuration():
    with open(RICH_CONFIG) as f:
        text = f.read()
    text = re.sub(r"\[SNMP\]\n.*?\n\n", SNMP_SECTION, text, flags=re.S)
    return text + FILTER_5


class Harness:
    def __init__(self, sandbox):
        self.stderr = open(os.path.join(LOGS, "vigild-snmp-harness.err"), "wb")
        self.process = sandbox.start(["/bin/snmp_harness", "run", "--clock", str(START)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr)

    def wait_line(self, predicate, what):
        deadline = time.monotonic() + ANSWER_TIMEOUT
        while time.monotonic() < deadline:
            line = _read_line(self.process.stdout, max(0.1, deadline - time.monotonic()))
            if line is None:
                break
            if predicate(line):
                return line
        raise AssertionError(f"harness never said {what}; it ended: {self.process.poll()}")

    def expect(self, text):
        return self.wait_line(lambda line: line == text, repr(text))

    def command(self, text):
        self.process.stdin.write((text + "\n").encode())
        self.process.stdin.flush()
        if text.startswith("counts"):
            hup, pwr = self.wait_line(lambda line: line.startswith("hup "), "its counts").split()[1::2]
            return int(hup), int(pwr)
        return self.expect("ok")

    def close(self):
        for pipe in (self.process.stdin, self.process.stdout):
            pipe.close()
        self.stderr.close()


class VigildSnmpAgent(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        files = {"/etc/config.default": configuration(), "/.version-ztk": "ZTK-4.2",
                 "/.date": struct.pack("<I", BUILD_DATE),
                 "/etc/snmptrapd.conf": "disableAuthorization yes\n"}
        cls.sandbox = RackSandbox(programs={"/bin/snmp_harness": HARNESS, "/bin/racksim": RACKSIM}, files=files)
        cls.sandbox.start_namespaces()
        cls.addClassCleanup(cls.sandbox.close)
        cls.inside(["ip", "link", "set", "lo", "up"])
        cls.inside(["mkdir", "-p", "/tmp/snmp"])
        cls.trapd = cls.sandbox.start(["snmptrapd", "-f", "-C", "-c", "/etc/snmptrapd.conf", "-n", "-On", *QUIET,
                                       "-Lf", TRAP_LOG, "-F", TRAP_FORMAT, "udp:162"], env=TOOL_ENV)
        cls.wait_for(lambda: "NET-SNMP version" in cls.trap_log(), "snmptrapd to start")
        cls.harness = Harness(cls.sandbox)
        cls.addClassCleanup(cls.harness.close)
        cls.harness.expect("ready")

    @classmethod
    def inside(cls, argv, env=None):
        result = cls.sandbox.run(argv, env=env)
        if result.returncode != 0:
            raise AssertionError(f"{argv}: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode(errors="replace")

    @classmethod
    def trap_log(cls):
        try:
            with open(cls.sandbox.path(TRAP_LOG), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    @staticmethod
    def wait_for(condition, what, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what}")

    def tool(self, name, community, *args):
        result = self.sandbox.run([name, "-v1", "-On", "-t", "1", "-r", "0", *QUIET, "-c", community, AGENT, *args],
                                  env=TOOL_ENV)
        return result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")

    def get(self, oid, community="public"):
        rc, out, err = self.tool("snmpget", community, oid)
        self.assertEqual(rc, 0, err)
        return out.split(" = ", 1)[1].strip()

    def set(self, oid, kind, value, community="private"):
        """The error reason of the answer ("" for success), or "Timeout"."""
        rc, out, err = self.tool("snmpset", community, oid, kind, str(value))
        if rc == 0:
            return ""
        if "Timeout" in err:
            return "Timeout"
        match = re.search(r"Reason: \((\w+)\)", out + err)
        self.assertTrue(match, out + err)
        return match.group(1)

    def show(self):
        return dict(line.split("=", 1) for line in self.inside(["/bin/snmp_harness", "show"]).splitlines())

    def configure(self, *settings):
        self.inside(["/bin/snmp_harness", "config", *settings])
        self.harness.expect("reconfigured")

    def wait_for_trap(self, pattern, start=0):
        found = []

        def seen():
            found[:] = re.findall(pattern, self.trap_log()[start:])
            return bool(found)
        self.wait_for(seen, f"a trap matching {pattern!r} in\n{self.trap_log()[start:]}")
        return found

    # ------------------------------------------------------------------
    def test_1_walk_of_the_subtree_matches_the_golden_file(self):
        self.harness.command(f"clock {START + 42}")
        self.harness.command("passes 50")   # the filters settle at the new time before the walk
        rc, out, err = self.tool("snmpwalk", "public", ENT)
        self.assertEqual(rc, 0, err)
        walked = out.replace(f".1.3.6.1.4.1.{E}.10.", ".1.3.6.1.4.1.E.10.")
        if os.environ.get("UPDATE_GOLDEN"):
            with open(GOLDEN, "w") as f:
                f.write(walked)
        lines = [line for line in walked.splitlines() if line.startswith(".1.3.6.1.4.1.E.10.")]
        self.assertEqual(len(lines), OBJECTS_OUTSIDE_FILTERS + FILTER_OBJECTS)
        with open(GOLDEN) as f:
            self.assertEqual(walked, f.read())

        rc, out, err = self.tool("snmpwalk", "public", ".1")
        self.assertEqual(rc, 0, err)
        names = [line.split(" = ")[0] for line in out.splitlines() if " = " in line]
        self.assertEqual(names[0], ".1.3.6.1.2.1.1.1.0")
        self.assertEqual(names[-1], f"{ENT}.22.21.0")
        self.assertEqual(len([n for n in names if n.startswith(ENT + ".")]), len(lines))

    def test_2_set_edge_cases(self):
        cases = [
            (f"{ENT}.3.1.1.3.2", "i", 5, ""),
            (f"{ENT}.3.2.1.3.2.7", "i", 5, "badValue"),
            (f"{ENT}.4.1.1.2.1", "s", "x" * 33, "genError"),
            (f"{ENT}.5.1.1.2.1", "s", "x" * 33, "badValue"),
            (f"{ENT}.4.1.1.2.1", "s", "t" * 32, ""),
            (f"{ENT}.1.3.0", "i", 3, "genError"),
            (f"{ENT}.1.2.0", "i", 7, "noSuchName"),
            (f"{ENT}.7.5.1.4.3.2", "i", 66, "genError"),
            (f"{ENT}.7.5.1.4.3.2", "i", 65, ""),
            (f"{ENT}.7.7.1.6.1.3", "i", 49, "genError"),
            (f"{ENT}.7.7.1.6.1.3", "i", 50, ""),
            (f"{ENT}.7.7.1.6.1.3", "i", 250, ""),
            (f"{ENT}.7.8.1.3.4.1", "i", 0, ""),
            (f"{ENT}.7.1.1.3.3", "i", 2, "noSuchName"),
            (f"{ENT}.7.1.1.10.3", "i", -1, "genError"),
            (f"{ENT}.2.2.1.6.3", "i", 1, ""),
        ]
        effect_before = self.get(f"{ENT}.3.1.1.3.2")
        for oid, kind, value, reason in cases:
            with self.subTest(oid=oid, value=value):
                self.assertEqual(self.set(oid, kind, value), reason)
        self.assertEqual(self.get(f"{ENT}.3.1.1.3.2"), effect_before, "effect unchanged")
        self.assertEqual(self.get(f"{ENT}.4.1.1.2.1"), f'STRING: "{"t" * 32}"')
        self.assertEqual(self.get(f"{ENT}.7.5.1.4.3.2"), "INTEGER: 65")
        self.assertEqual(self.get(f"{ENT}.7.7.1.6.1.3"), "INTEGER: 250")
        self.assertEqual(self.get(f"{ENT}.7.8.1.3.4.1"), "INTEGER: 0", "no source (-1 stored)")
        self.assertEqual(self.get(f"{ENT}.2.2.1.6.3"), "INTEGER: 2")
        self.assertEqual(self.show()["lock"], "0")
        self.assertEqual(self.set(f"{ENT}.7.8.1.3.4.1", "i", 4), "")
        self.assertEqual(self.get(f"{ENT}.7.8.1.3.4.1"), "INTEGER: 4", "filter 4 feeds back from itself")

    def test_3_confirming_an_active_filter_silences_it(self):
        start = len(self.trap_log())
        self.inside(["/bin/racksim", "--input", "2=1"])
        self.wait_for(lambda: self.get(f"{ENT}.7.1.1.3.5") == "INTEGER: 2", "filter 5 to rise")
        traps = self.wait_for_trap(r"generic=6 specific=\.?5 [^\n]*vars=([^\n]*)", start)
        self.assertEqual(traps[0], f'{ENT}.7.1.1.1.5 = INTEGER: 5\t{ENT}.7.1.1.2.5 = STRING: "Alarm rule 5"')
        self.assertEqual(self.get(f"{ENT}.7.1.1.11.5"), "INTEGER: 1")
        self.assertEqual(self.set(f"{ENT}.7.1.1.11.5", "i", 2), "")
        self.wait_for(lambda: self.get(f"{ENT}.7.1.1.3.5") == "INTEGER: 1", "filter 5 to be silenced")
        self.assertEqual(self.get(f"{ENT}.7.1.1.11.5"), "INTEGER: 2", "waits for reactivation")
        self.inside(["/bin/racksim", "--input", "2=0"])

    def test_4_a_lock_held_by_a_live_process_fails_the_set(self):
        holder = self.sandbox.start(["/bin/snmp_harness", "hold"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(_read_line(holder.stdout, ANSWER_TIMEOUT), "held")
            before = self.get(f"{ENT}.3.1.1.6.1")
            self.assertEqual(self.set(f"{ENT}.3.1.1.6.1", "i", 2 if before.endswith("1") else 1), "genError")
            self.assertEqual(self.set(".1.3.6.1.2.1.1.5.0", "s", "locked-out"), "genError")
            self.assertEqual(self.get(f"{ENT}.3.1.1.6.1"), before)
            self.assertNotEqual(self.show()["name"], "locked-out")
        finally:
            holder.stdin.write(b"release\n")
            holder.stdin.flush()
            holder.wait(timeout=ANSWER_TIMEOUT)
            holder.stdin.close()
            holder.stdout.close()
        self.assertEqual(self.show()["lock"], "0")

    def test_5_community_rules(self):
        name = self.get(".1.3.6.1.2.1.1.5.0")
        self.assertIn("Timeout", self.tool("snmpget", "private", ".1.3.6.1.2.1.1.5.0")[2])
        self.assertIn("Timeout", self.tool("snmpget", "wrong", ".1.3.6.1.2.1.1.5.0")[2])
        self.assertIn("Timeout", self.tool("snmpget", "", ".1.3.6.1.2.1.1.5.0")[2])
        self.assertEqual(self.set(".1.3.6.1.2.1.1.5.0", "s", "by-read", community="public"), "Timeout")
        trap = self.sandbox.run(["snmptrap", "-v1", *QUIET, "-c", "public", f"{AGENT}:161", ENT, AGENT, "6", "1", "",
                                 ".1.3.6.1.2.1.1.5.0", "s", "by-trap"], env=TOOL_ENV)
        self.assertEqual(trap.returncode, 0, trap.stderr)
        self.assertEqual(self.get(".1.3.6.1.2.1.1.5.0"), name)
        self.assertEqual(self.show()["name"], name.split('"')[1])

    def test_6_system_texts_and_the_reboot_object(self):
        hup, pwr = self.harness.command("counts")
        self.assertEqual(self.set(".1.3.6.1.2.1.1.5.0", "s", "rack-42"), "")
        self.assertEqual(self.show()["name"], "rack-42", "in NAME at once")
        self.assertEqual(self.set(".1.3.6.1.2.1.1.5.0", "s", "two\nlines"), "badValue")
        self.assertEqual(self.set(f"{ENT}.1.4.0", "i", 77), "")
        self.harness.expect("reconfigured")
        self.assertEqual(self.harness.command("counts"), (hup + 1, pwr + 1))
        self.assertEqual(self.get(".1.3.6.1.2.1.1.5.0"), 'STRING: "rack-42"')

    def test_7_missing_version_file(self):
        os.rename(self.sandbox.path("/.version-ztk"), self.sandbox.path("/.version-saved"))
        try:
            self.configure()
            self.assertEqual(self.get(".1.3.6.1.2.1.1.1.0"), 'STRING: "ZetrakSystem"')
        finally:
            os.rename(self.sandbox.path("/.version-saved"), self.sandbox.path("/.version-ztk"))
            self.configure()
        self.assertEqual(self.get(".1.3.6.1.2.1.1.1.0"), 'STRING: "ZTK-4.2"')

    def test_8_reconfiguration_by_a_second_process(self):
        self.assertEqual(self.set(".1.3.6.1.2.1.1.5.0", "s", "before-rerun"), "")
        self.harness.expect("reconfigured")
        self.configure("read-community=fresh", "trapdest=127.0.0.2", "contact=New contact")
        try:
            self.assertIn("Timeout", self.tool("snmpget", "public", ".1.3.6.1.2.1.1.4.0")[2])
            self.assertEqual(self.get(".1.3.6.1.2.1.1.4.0", community="fresh"), 'STRING: "New contact"')
            start = len(self.trap_log())
            self.harness.command("overload")
            self.wait_for_trap(r"->\[127\.0\.0\.2\]:162 [^\n]*specific=\.?1000 ", start)
            self.assertEqual(self.set(".1.3.6.1.2.1.1.5.0", "s", "after-rerun"), "")
            self.harness.expect("reconfigured")
            self.assertEqual(self.show()["name"], "after-rerun")
        finally:
            self.configure("read-community=public", "trapdest=127.0.0.1")

    def test_9_read_only_mode(self):
        self.configure("access=0")
        try:
            hup, pwr = self.harness.command("counts")
            name = self.show()["name"]
            description = self.get(f"{ENT}.4.1.1.2.2")
            for oid, kind, value in ((".1.3.6.1.2.1.1.5.0", "s", "read-only"), (f"{ENT}.1.4.0", "i", 1),
                                     (f"{ENT}.4.1.1.2.2", "s", "read-only")):
                with self.subTest(oid=oid):
                    rc, out, err = self.tool("snmpset", "private", oid, kind, str(value))
                    self.assertIn("(noSuchName)", out + err)
                    self.assertIn(f"Failed object: {oid}", out + err)
            self.assertEqual(self.harness.command("counts"), (hup, pwr))
            self.assertEqual(self.show()["name"], name)
            self.assertEqual(self.show()["lock"], "0")
            self.assertEqual(self.get(f"{ENT}.4.1.1.2.2"), description)
        finally:
            self.configure("access=1")
        self.assertEqual(self.set(f"{ENT}.4.1.1.2.2", "s", "writable again"), "")

    def test_traps(self):
        log = self.trap_log()
        self.assertRegex(log, rf"enterprise={ENT} agent=192\.168\.10\.20 generic=0 specific=\.?0 "
                              r"TRAP, SNMP v1, community traps")
        start = len(log)
        self.harness.command("overload")
        vars_ = self.wait_for_trap(r"generic=6 specific=\.?1000 [^\n]*vars=([^\n]*)", start)
        self.assertEqual(vars_[0], f'{ENT}.7.1.1.1.1000 = INTEGER: 1000\t{ENT}.7.1.1.2.1000 = STRING: "OVERLOAD"')

        start = len(self.trap_log())
        self.harness.command("grant 3")
        vars_ = self.wait_for_trap(rf"enterprise={ENT} agent=192\.168\.10\.20 generic=6 specific=\.?50 "
                                   r"[^\n]*community traps vars=([^\n]*)", start)
        self.assertEqual(vars_[0], f'{ENT}.9.1.1.2.4 = STRING: "user03"\t{ENT}.9.1.1.4.4 = STRING: "*****"\t'
                                   f'{ENT}.9.1.1.5.4 = INTEGER: 2')
        start = len(self.trap_log())
        self.harness.command("refuse XY99Z")
        vars_ = self.wait_for_trap(r"specific=\.?50 [^\n]*vars=([^\n]*)", start)
        self.assertEqual(vars_[0], f'{ENT}.9.1.1.2.13 = STRING: "unknown user"\t'
                                   f'{ENT}.9.1.1.4.13 = STRING: "*****"\t{ENT}.9.1.1.5.13 = INTEGER: 1')

        # Ten destinations in the area reach the library as eight.
        destinations = [f"127.0.0.{11 + i}" for i in range(8)]
        self.configure("trapdest=" + ",".join(destinations), "trapcount=10")
        try:
            start = len(self.trap_log())
            self.harness.command("overload")
            self.wait_for(lambda: len(re.findall(r"specific=\.?1000 ", self.trap_log()[start:])) >= 8, "8 traps")
            time.sleep(0.5)
            received = re.findall(r"->\[([\d.]+)\]:162 [^\n]*specific=\.?1000 ", self.trap_log()[start:])
            self.assertEqual(sorted(received), sorted(destinations))
        finally:
            self.configure("trapdest=127.0.0.1")

        # authenticationFailure only with AUTHTRAPS=YES.
        start = len(self.trap_log())
        self.tool("snmpget", "wrong", ".1.3.6.1.2.1.1.5.0")
        time.sleep(1.1)
        self.assertNotRegex(self.trap_log()[start:], r"generic=4 ")
        self.configure("authtraps=1")
        try:
            self.tool("snmpget", "wrong", ".1.3.6.1.2.1.1.5.0")
            self.wait_for_trap(r"generic=4 specific=\.?0 ", start)
        finally:
            self.configure("authtraps=0")

    def test_z_the_harness_ends_cleanly(self):
        self.harness.process.stdin.write(b"quit\n")
        self.harness.process.stdin.flush()
        self.assertEqual(self.harness.process.wait(timeout=ANSWER_TIMEOUT), 0)
        with open(self.harness.stderr.name, errors="replace") as f:
            errors = f.read()
        self.assertNotIn("Sanitizer", errors)


if __name__ == "__main__":
    skip_unless_root("the rack test root")
    unittest.main(verbosity=2)
