"""The SNMP layer against net-snmp's own programs in a network namespace: the test
agent answers snmpget, snmpgetnext, snmpwalk and snmpset, sends traps that snmptrapd
decodes, and the client calls read Debian's snmpd."""

import os
import re
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.netns import READY_TIMEOUT, Namespace, skip_unless_possible  # noqa: E402

BIN = os.environ["SNMP_TEST_BIN"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
# net-snmp's programs without MIB files, configuration files or persistent state of the host.
QUIET = ["-m", "", "-M", "/nonexistent"]

AGENT = "10.77.0.1"
E = ".1.3.6.1.4.1.1234.10"
TRAP_LOG = os.path.join(LOGS, "snmp-layer-snmptrapd.log")
TRAP_FORMAT = ("TRAP enterprise=%N agent=%a generic=%w specific=%q %P vars=%v\n")


class SnmpLayer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="koralsnmp-")
        cls.addClassCleanup(cls.tmp.cleanup)
        if os.path.exists(TRAP_LOG):
            os.remove(TRAP_LOG)  # traps of an earlier run must not count
        cls.env = dict(os.environ, SNMP_PERSISTENT_DIR=cls.tmp.name, MIBS="", MIBDIRS="/nonexistent")
        cls.ns = Namespace(f"koralsnmp{os.getpid()}")
        cls.addClassCleanup(cls.ns.remove)
        cls.ns.ip("addr", "add", f"{AGENT}/32", "dev", "lo")

        trapd_conf = os.path.join(cls.tmp.name, "snmptrapd.conf")
        with open(trapd_conf, "w") as f:
            f.write("authCommunity log traps\n")
        cls.trapd = cls.start(["snmptrapd", "-f", "-C", "-c", trapd_conf, "-n", "-On", *QUIET, "-Lf",
                               TRAP_LOG, "-F", TRAP_FORMAT, "udp:127.0.0.1:162"],
                              "snmp-layer-snmptrapd.out")
        cls.ns.wait_listening(162)
        snmpd_conf = os.path.join(cls.tmp.name, "snmpd.conf")
        with open(snmpd_conf, "w") as f:
            f.write("rocommunity public 127.0.0.1\nrwcommunity private 127.0.0.1\n"
                    "sysLocation lab\nsysContact tester\n")
        cls.snmpd = cls.start(["snmpd", "-f", "-C", "-c", snmpd_conf, *QUIET, "-Lo", "-p",
                               os.path.join(cls.tmp.name, "snmpd.pid"), "udp:127.0.0.1:161"], "snmp-layer-snmpd.log")
        cls.wait_until_answering("127.0.0.1")
        cls.agent = cls.start([os.path.join(BIN, "snmp_test_agent"), AGENT, "161", AGENT, "127.0.0.1"],
                              "snmp-layer-agent.log")
        cls.agent.wait_for(r"ready\n")

    @classmethod
    def start(cls, args, log_name):
        program = cls.ns.start(args, os.path.join(LOGS, log_name), env=cls.env)
        cls.addClassCleanup(program.stop)
        return program

    @classmethod
    def wait_until_answering(cls, address):
        deadline = time.monotonic() + READY_TIMEOUT
        while cls.tool("snmpget", "-c", "public", address, ".1.3.6.1.2.1.1.1.0").returncode != 0:
            if time.monotonic() > deadline:
                raise AssertionError(f"no agent answers at {address} within {READY_TIMEOUT}s")

    @classmethod
    def tool(cls, name, *args):
        return cls.ns.run([name, "-v1", "-On", "-t", "1", "-r", "0", *QUIET, *args], env=cls.env)

    def trap_log(self):
        if not os.path.exists(TRAP_LOG):
            return ""
        with open(TRAP_LOG, errors="replace") as f:
            return f.read()

    def wait_for_trap(self, pattern):
        deadline = time.monotonic() + READY_TIMEOUT
        while time.monotonic() < deadline:
            match = re.search(pattern, self.trap_log())
            if match:
                return match
            time.sleep(0.05)
        self.fail(f"no trap matching {pattern!r}:\n{self.trap_log()}")

    def test_get_reads_mib2_and_enterprise_objects(self):
        out = self.tool("snmpget", "-c", "public", AGENT, ".1.3.6.1.2.1.1.1.0", ".1.3.6.1.2.1.1.2.0",
                        f"{E}.1.1.0", f"{E}.2.1.1.5.1")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn('.1.3.6.1.2.1.1.1.0 = STRING: "koral test agent"', out.stdout)
        self.assertIn(f".1.3.6.1.2.1.1.2.0 = OID: {E}", out.stdout)
        self.assertIn(f'{E}.1.1.0 = STRING: "koral test agent 1.0"', out.stdout)
        self.assertIn(f"{E}.2.1.1.5.1 = Counter32: 7", out.stdout)

    def test_getnext_crosses_into_the_enterprise_objects_and_stops_after_the_last(self):
        out = self.tool("snmpgetnext", "-c", "public", AGENT, ".1.3.6.1.2.1.11.30.0", f"{E}.1.2.0")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn(f"{E}.1.1.0 = STRING:", out.stdout)
        self.assertIn(f'{E}.2.1.1.2.1 = STRING: "first"', out.stdout)  # .1.3.0 has no value
        past = self.tool("snmpgetnext", "-c", "public", AGENT, f"{E}.2.1.1.5.1")
        self.assertIn("noSuchName", past.stdout + past.stderr)

    def test_walk_visits_every_object_in_order(self):
        out = self.tool("snmpwalk", "-c", "public", AGENT, ".1")
        self.assertEqual(out.returncode, 0, out.stderr)
        names = [line.split(" = ")[0] for line in out.stdout.splitlines() if " = " in line]
        expected_enterprise = [f"{E}.1.1.0", f"{E}.1.2.0"] + [f"{E}.2.1.1.2.{r}" for r in (1, 2, 3)] + \
            [f"{E}.2.1.1.4.1", f"{E}.2.1.1.5.1"]
        self.assertEqual(names[0], ".1.3.6.1.2.1.1.1.0")
        self.assertEqual(names[-len(expected_enterprise):], expected_enterprise)
        self.assertEqual(len(names), 15 + len(expected_enterprise))

    def test_a_wrong_community_gets_no_answer_and_an_authentication_trap(self):
        self.agent.send("authtraps 1")
        self.agent.wait_for(r"authtraps 1\n")
        out = self.tool("snmpget", "-c", "wrong", AGENT, ".1.3.6.1.2.1.1.1.0")
        self.agent.send("authtraps 0")
        self.assertNotEqual(out.returncode, 0)
        self.assertIn("Timeout", out.stderr)
        self.wait_for_trap(rf"enterprise={E} agent={AGENT} generic=4 specific=0 ")

    def test_sets_need_the_write_community_and_access(self):
        ok = self.tool("snmpset", "-c", "private", AGENT, f"{E}.1.2.0", "i", "2")
        self.assertEqual(ok.returncode, 0, ok.stderr)
        self.assertIn(f"{E}.1.2.0 = INTEGER: 2", ok.stdout)
        with_read = self.tool("snmpset", "-c", "public", AGENT, f"{E}.1.2.0", "i", "3")
        self.assertIn("Timeout", with_read.stderr)
        self.agent.send("access 0")
        self.agent.wait_for(r"access 0\n")
        try:
            read_only = self.tool("snmpset", "-c", "private", AGENT, f"{E}.1.2.0", "i", "3")
        finally:
            self.agent.send("access 1")
        self.assertIn("noSuchName", read_only.stdout + read_only.stderr)
        after = self.tool("snmpget", "-c", "public", AGENT, f"{E}.1.2.0")
        self.assertIn("INTEGER: 2", after.stdout)

    def test_a_sysname_set_lands_in_word_7(self):
        start = len(self.agent.output())
        out = self.tool("snmpset", "-c", "private", AGENT, ".1.3.6.1.2.1.1.5.0", "s", "rack-9")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.agent.wait_for(r"sysname rack-9\n", start=start)

    def test_traps_carry_enterprise_agent_address_numbers_and_varbinds(self):
        self.wait_for_trap(rf"enterprise={E} agent={AGENT} generic=0 specific=0 TRAP, SNMP v1, community traps")
        self.agent.send("trap 3 hello")
        self.agent.wait_for(r"trap 3 sent to 1\n")
        match = self.wait_for_trap(rf"enterprise={E} agent={AGENT} generic=6 specific=\.?3 [^\n]*vars=([^\n]*)")
        self.assertEqual(match.group(1), f'{E}.7.1.1.1.3 = INTEGER: 3\t{E}.7.1.1.2.3 = STRING: "hello"')

    def test_client_calls_against_snmpd_and_the_test_agent(self):
        env = dict(self.env, SNMP_PEER="127.0.0.1:161", SNMP_AGENT=f"{AGENT}:161")
        out = self.ns.run([os.path.join(BIN, "snmp_client_peer_test")], timeout=60, env=env)
        self.assertEqual(out.returncode, 0, out.stdout[-4000:] + out.stderr[-2000:])


if __name__ == "__main__":
    skip_unless_possible()
    unittest.main(verbosity=2)
