"""The front panel program (lcdmenu) in a rack test root on the simulated
board, area_standin playing the daemon, keys pressed and the LCD read back
with racksim."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.rack_console import AreaStandin  # noqa: E402
from harness.rack_panel import MESSAGE_HOLD_MS, FrontPanel, edit_keys  # noqa: E402
from harness.rack_sandbox import RackSandbox, _children  # noqa: E402

LCDMENU = os.environ["LCDMENU"]
AREA_STANDIN = os.environ["AREA_STANDIN"]
PORT_STRESS = os.environ["PORT_STRESS"]
CONFIG = "[GENERAL]\nNAME=rack-7 row B\n"
READY = "   ZTK ready.   "
ROTATION_WAIT = 40
PULSES = 1000


def padded(text):
    return "%-16.16s" % text


class PanelRoot(unittest.TestCase):
    def setUp(self):
        self.sandbox = RackSandbox(programs={"/bin/lcdmenu": LCDMENU, "/bin/area_standin": AREA_STANDIN,
                                             "/bin/panel_port_stress": PORT_STRESS},
                                   files={"/var/conf/config": CONFIG})
        self.sandbox.__enter__()
        self.addCleanup(self.sandbox.__exit__, None, None, None)
        self.standin = AreaStandin(self.sandbox)
        self.addCleanup(self.standin.close)
        self.standin.set("ip_address", "10.0.0.1")
        self.standin.set("bootp", "0")
        self.panel = FrontPanel(self.sandbox)

    def start_panel(self, ready=True):
        self.process = self.sandbox.start(["/bin/lcdmenu"], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
        if ready:
            self.panel.wait_lcd(READY, "the ready line")
        return self.process

    def panel_pid(self):
        """The program's own id (the sandbox's entry command forks it)."""
        deadline = time.monotonic() + 10
        pid = self.process.pid
        while time.monotonic() < deadline:
            children = _children(pid)
            if children:
                pid = children[0]
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if f.read().startswith(b"/bin/lcdmenu"):
                        return pid
                continue
            time.sleep(0.05)
        raise AssertionError("lcdmenu's process not found")

    def open_ip_editor(self):
        self.panel.press("mssss")   # Network, Interface, IP address, its line, the editor
        self.panel.wait_lcd("IP: 010.000.000.", "the IP edit text")


class IdleAndMenu(PanelRoot):
    def test_ready_line_rotation_and_menu(self):
        self.start_panel()
        self.panel.wait_lcd(padded("N: rack-7 row B"), "the name line", ROTATION_WAIT)
        self.panel.wait_lcd("I010.000.000.001", "the IP line", ROTATION_WAIT)
        self.panel.press("m")
        self.assertEqual(self.panel.lcd(), "    Network     ")

    def test_status_copy_waits_for_the_lock(self):
        self.standin.set("status.lock_pid", str(self.standin.pid))
        self.start_panel(ready=False)
        self.panel.wait_lcd("  Copy Sysstat  ", "the copy line")
        self.standin.set("status.lock_pid", "0")
        self.panel.wait_lcd(READY, "the ready line")

    def test_temperature_without_sensor(self):
        self.standin.set("temperature.value[0]", "-272")
        self.standin.set("temperature.value[1]", "23")
        self.start_panel()
        self.panel.press("mnsnnns")   # I/O, Temperature
        self.panel.wait_lcd("Temp1: No Sensor", "the No Sensor line")
        self.panel.press("n")
        self.panel.wait_lcd(padded("Temp2: 23°C"), "the degree sign")

    def test_two_messages_acknowledged_then_rotation(self):
        now = int(time.time())
        for slot, text in ((0, "Smoke alarm"), (1, "Door open")):
            self.standin.set("message.time[%d]" % slot, str(now - 120))
            self.standin.set("message.text[%d]" % slot, text)
            self.standin.set("message.acknowledged[%d]" % slot, "0")
        self.standin.set("message_count", "2")
        self.standin.set("ring_index", "1")
        self.start_panel(ready=False)
        first = self.panel.wait_lcd(lambda t: t in ("02 02m Smoke ala", "02 02m Door open"), "two messages", 10)
        shown = 0 if "Smoke" in first else 1
        self.panel.press("s", MESSAGE_HOLD_MS)
        self.standin.wait_for(lambda: self.standin.get("message.acknowledged[%d]" % shown) == "1",
                              "the acknowledgement")
        other = "Door open" if shown == 0 else "Smoke ala"
        self.panel.wait_lcd(lambda t: t.startswith("01 02m " + other), "the other message")
        self.panel.press("s", MESSAGE_HOLD_MS)
        self.panel.wait_lcd(lambda t: not t.startswith("0"), "the rotation again", 10)
        self.assertEqual(self.standin.get("message.acknowledged[%d]" % (1 - shown)), "1")


class AddressEditor(PanelRoot):
    def test_ip_edit_commit_equal_and_bootp(self):
        self.start_panel()
        self.open_ip_editor()
        self.assertEqual(self.panel.cursor(), (4, True, True))
        before = self.standin.counts()
        self.panel.press(edit_keys("010.000.000.001", "192.168.001.020"))
        self.panel.wait_lcd("I192.168.001.020", "the stored address")
        self.assertEqual(self.standin.get("ip_address"), "192.168.1.20")
        self.standin.wait_for(lambda: self.standin.counts()["hup"] == before["hup"] + 1, "one SIGHUP")
        after = self.standin.counts()
        self.assertEqual(after["counter"], before["counter"] + 1)
        self.assertEqual(self.panel.cursor()[1:], (False, False))

        self.panel.press("s")
        self.panel.wait_lcd("IP: 192.168.001.", "the edit text again")
        self.panel.press(edit_keys("192.168.001.020", "192.168.001.020"))
        self.panel.wait_lcd("I192.168.001.020", "the item after an equal commit")
        time.sleep(0.5)
        self.assertEqual(self.standin.counts(), after, "an equal address sends nothing")

        self.panel.press("s")
        self.panel.press(edit_keys("192.168.001.020", "000.000.000.000"))
        self.panel.wait_lcd("I000.000.000.000", "the zero address")
        self.assertEqual(self.standin.get("bootp"), "1")

    def test_power_down_during_an_edit_stores_nothing(self):
        self.start_panel()
        self.open_ip_editor()
        self.panel.press("snn")
        self.panel.wait_lcd("IP: 210.000.000.", "the changed digit")
        os.kill(self.panel_pid(), signal.SIGPWR)
        self.panel.wait_lcd("Resetting System", "the reset line")
        self.assertEqual(self.process.wait(timeout=10), 0)
        self.assertEqual(self.standin.get("ip_address"), "10.0.0.1")
        self.assertEqual(self.standin.counts()["hup"], 0)


class PortSharing(PanelRoot):
    def test_without_real_time_scheduling_no_port_is_touched(self):
        result = self.sandbox.run(["/usr/bin/setpriv", "--bounding-set=-sys_nice", "--", "/usr/bin/prlimit",
                                   "--rtprio=0", "/bin/lcdmenu"], timeout=30)
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        self.assertEqual(self.panel.counters(self.sandbox)["writes"], 0)

    def test_reset_pulses_while_the_lcd_is_written(self):
        writer = self.sandbox.start(["/bin/panel_port_stress", "text"])
        self.panel.wait_lcd(lambda t: t in ("ABCDEFGHIJKLMNOP", "abcdefghijklmnop"), "the writer's text")
        before = self.panel.counters(self.sandbox)
        result = self.sandbox.run(["/bin/panel_port_stress", "pulses", str(PULSES)], timeout=120)
        self.assertEqual(result.stdout, b"done\n")
        after = self.panel.counters(self.sandbox)
        writer.kill()
        self.assertEqual(after["pulses"] - before["pulses"], PULSES)
        self.assertEqual(after["low-writes"] - before["low-writes"], PULSES,
                         "only each pulse's own rising write finds the line low")
        self.assertEqual(after["line"], 1)
        self.assertGreater(after["writes"] - before["writes"], 2 * PULSES, "the LCD was written meanwhile")


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("needs root for the rack test root's namespaces")
        sys.exit(77)
    unittest.main(verbosity=2)
