"""The monitoring engine between processes in the rack test root: a driver
steps the engine's passes on command over the simulated board, racksim sets
inputs and sensors and shows the relays, and a second process reads the
results from the shared areas."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.rack_engine import ANSWER_TIMEOUT, EngineDriver  # noqa: E402
from harness.rack_sandbox import RackSandbox  # noqa: E402
from harness.skip import skip_unless_root  # noqa: E402

RACKSIM = os.environ["RACKSIM"]
DRIVER = os.environ["ENGINE_DRIVER"]


def filter_line(keyword, number, values):
    return f"{keyword}={number} " + " ".join(values) + "\n"


# Filter 1 passes digital input 1 and drives relay 1; filter 2 is below
# 0 degrees on temperature 1, filter 3 at 30 degrees or more.
CONFIG = (
    "[OUTPUT]\n"
    + filter_line("FILTER", 1, ["1"] + ["0"] * 11)
    + "LOGIC=1 AND\nEFFECT=1 THRU\n"
    "[FILTER]\n"
    "EFFECT=1 THRU\n"
    + filter_line("INPUTEFFECT", 1, ["THRU"] + ["OFF"] * 13)
    + "EFFECT=2 THRU\n"
    + filter_line("TEMPERATUREEFFECT", 2, ["THRU", "OFF", "OFF", "OFF"])
    + filter_line("TEMPERATUREMODEA", 2, ["LESS", "OFF", "OFF", "OFF"])
    + filter_line("TEMPERATURETHRESA", 2, ["0", "0", "0", "0"])
    + "EFFECT=3 THRU\n"
    + filter_line("TEMPERATUREEFFECT", 3, ["THRU", "OFF", "OFF", "OFF"])
    + filter_line("TEMPERATUREMODEA", 3, ["GREATER", "OFF", "OFF", "OFF"])
    + filter_line("TEMPERATURETHRESA", 3, ["30", "30", "30", "30"])
)


class VigildEngineTest(unittest.TestCase):
    def test_input_filter_relay_and_sensors(self):
        programs = {"/bin/engine_driver": DRIVER, "/bin/racksim": RACKSIM}
        with RackSandbox(programs=programs, files={"/etc/config.default": CONFIG}) as sandbox:
            driver = EngineDriver(sandbox)
            self.addCleanup(driver.close_pipes)
            driver.expect("ready")

            self.racksim(sandbox, "--input", "1=1")
            for _ in range(5):
                driver.command("pass")
            self.assertIn(" K1 . ", self.view(sandbox), "still debouncing after 5 passes")
            driver.command("pass")
            self.assertIn(" K1 on ", self.view(sandbox), "relay 1 closes on the 6th pass")

            shown = self.show(sandbox)
            self.assertEqual(shown["inputs"][:2], [1, 0])
            self.assertEqual(shown["filters"][:3], [1, 0, 0])
            self.assertEqual(shown["outputs"], [1, 0, 0, 0])

            self.racksim(sandbox, "--temperature", "1=-500")
            self.assertIn("sensors -5.00 20.00", self.view(sandbox))
            driver.command("sensors")
            driver.command("pass")
            shown = self.show(sandbox)
            self.assertEqual(shown["temperatures"][0], -5)
            self.assertEqual(shown["filters"][:3], [1, 1, 0], "LESS 0 trips, GREATER 30 does not")

            self.racksim(sandbox, "--sensor-fault", "sync", "--temperature", "1=2500")
            self.assertIn("bad sync", self.view(sandbox))
            driver.command("sensors")
            driver.command("pass")
            self.assertEqual(self.show(sandbox)["temperatures"][0], -5, "a bad block changes nothing")
            self.racksim(sandbox, "--sensor-fault", "none")
            driver.command("sensors")
            driver.command("pass")
            self.assertEqual(self.show(sandbox)["temperatures"][0], 25)

            self.racksim(sandbox, "--input", "1=0")
            driver.command("pass")
            self.assertIn(" K1 . ", self.view(sandbox), "released at once")
            driver.process.stdin.write(b"quit\n")
            driver.process.stdin.flush()
            self.assertEqual(driver.process.wait(timeout=ANSWER_TIMEOUT), 0)

    def racksim(self, sandbox, *args):
        result = sandbox.run(["/bin/racksim", *args])
        self.assertEqual(result.returncode, 0, result.stderr)

    def view(self, sandbox):
        result = sandbox.run(["/bin/racksim", "--once"])
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode()

    def show(self, sandbox):
        result = sandbox.run(["/bin/engine_driver", "show"])
        self.assertEqual(result.returncode, 0, result.stderr)
        shown = {}
        for line in result.stdout.decode().splitlines():
            name, *values = line.split()
            shown[name] = [int(v) for v in values]
        return shown


if __name__ == "__main__":
    skip_unless_root("the rack test root")
    unittest.main()
