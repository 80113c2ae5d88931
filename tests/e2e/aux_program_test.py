"""The aux program in a rack test root: SIGPWR does not end it, an
unchanged request changes nothing, a UPS simulator on /dev/ttyS1 is polled
into the areas, and without areas it ends with status 1."""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.aux_rig import ups_simulator  # noqa: E402
from harness.rack_console import AreaStandin  # noqa: E402
from harness.rack_sandbox import RackSandbox, _children  # noqa: E402
from harness.signal_state import catches, pending  # noqa: E402
from harness.waits import wait_for  # noqa: E402

AUX = os.environ["AUX"]
AREA_STANDIN = os.environ["AREA_STANDIN"]
AUX_DRIVER = os.environ["AUX_DRIVER"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
CONFIG = "[GENERAL]\nNAME=aux program\n"
UPS_WAIT = 60
# The bound on a start or a signal's delivery (a hang stops there; a loaded machine may be slow).
WAIT = 60


class AuxProgram(unittest.TestCase):
    def setUp(self):
        self.sandbox = RackSandbox(programs={"/bin/aux": AUX, "/bin/area_standin": AREA_STANDIN,
                                             "/bin/aux_service_driver": AUX_DRIVER},
                                   files={"/var/conf/config": CONFIG})
        self.sandbox.__enter__()
        self.addCleanup(self.sandbox.__exit__, None, None, None)

    def start_aux(self):
        process = self.sandbox.start(["/bin/aux"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        children = wait_for("aux's start", lambda: _children(process.pid), WAIT)
        return process, children[0]

    def sysconfig_dump(self):
        """The whole sysconfig area as a second process reads it."""
        result = self.sandbox.run(["/bin/aux_service_driver"], input=b"attach\ndump /tmp/sysconfig.bin\n",
                                  timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.sandbox.path("/tmp/sysconfig.bin"), "rb") as f:
            return f.read()

    def test_power_signal_and_unchanged_request_change_nothing(self):
        standin = AreaStandin(self.sandbox)
        self.addCleanup(standin.close)
        self.assertEqual(standin.get("aux.id"), "0")
        before = self.sysconfig_dump()
        process, pid = self.start_aux()
        wait_for("aux's SIGPWR handler", lambda: catches(pid, signal.SIGPWR), WAIT)
        os.kill(pid, signal.SIGPWR)
        wait_for("SIGPWR delivered", lambda: not pending(pid, signal.SIGPWR), WAIT)
        self.assertIsNone(process.poll(), "SIGPWR ended aux")
        self.assertEqual(self.sysconfig_dump(), before)

    def test_ups_is_polled_into_the_area(self):
        standin = AreaStandin(self.sandbox)
        self.addCleanup(standin.close)
        ups = ups_simulator(self.sandbox, log_path=os.path.join(LOGS, "aux-program-ups.log")).start()
        self.addCleanup(ups.stop)
        self.start_aux()
        standin.set("aux.requested_id", "2")
        standin.wait_for(lambda: standin.get("ups.serial_number") == ups.config["apc"]["n"],
                         "the simulator's serial number", UPS_WAIT)
        self.assertEqual(standin.get("aux.id"), "2")

    def test_without_areas_exits_one(self):
        result = self.sandbox.run(["/bin/aux"], timeout=30)
        self.assertEqual(result.returncode, 1)
        self.sandbox.wait_console("\rvigild: Can't create config memory No such file or directory\r\n")


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("needs root for the rack test root's namespaces")
        sys.exit(77)
    unittest.main(verbosity=2)
