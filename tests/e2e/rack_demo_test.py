"""scripts/rack-demo --headless: the whole rack unit in its test root. The
panel's idle rotation and a key on the LCD, an input closing its relay
and sending a trap, a console login, the agent's enterprise tree, the web
index page (curl and Chromium's screenshot) naming the same sysName, and
nothing left behind once the demo ends."""

import os
import re
import signal
import socket
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness.skip import skip_unless_root  # noqa: E402
from harness.rack_demo import HeadlessDemo  # noqa: E402
from harness.waits import wait_for  # noqa: E402

BUILD = os.environ["RACK_DEMO_BUILD"]
LOGS = os.environ.get("TEST_LOG_DIR", BUILD)
# Bounds on waits (a hang stops there; the unit's start may be slow under load).
WAIT = 60
ROTATION_WAIT = 30
SYSNAME = ".1.3.6.1.2.1.1.5.0"


class RackDemo(unittest.TestCase):
    def setUp(self):
        self.screenshot = os.path.join(LOGS, "rack-demo-index.png")
        if os.path.exists(self.screenshot):
            os.remove(self.screenshot)
        self.unit_demo = HeadlessDemo(BUILD, os.path.join(LOGS, "rack-demo-headless.log"),
                                      ("--screenshot", self.screenshot))
        self.addCleanup(self.unit_demo.stop)
        self.demo = self.unit_demo.process
        self.log = self.unit_demo.log
        self.racksim = self.unit_demo.racksim
        self.relay_line = self.unit_demo.relay_line
        self.management = self.unit_demo.management
        for name in ("namespace", "board", "console_socket", "traps", "disks", "unit", "web"):
            setattr(self, name, getattr(self.unit_demo, name))

    def lcd(self):
        return self.racksim("--lcd").rstrip("\n")

    def snmp(self, tool, *arguments):
        result = self.management(tool, "-v1", "-c", "public", "-t", "2", "-r", "2", self.unit, *arguments)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_the_unit_at_work_then_nothing_left(self):
        # The panel's idle rotation shows the name, then a key opens the menu.
        wait_for("the name in the LCD's rotation", lambda: "N: rack-demo" in self.lcd(), ROTATION_WAIT,
                 shown=self.lcd)
        wait_for("the rotation's next line", lambda: "N: rack-demo" not in self.lcd(), ROTATION_WAIT,
                 shown=self.lcd)
        self.racksim("--press", "menu")
        wait_for("the panel's menu", lambda: self.lcd() == "    Network     ", WAIT, shown=self.lcd)

        # Input 1 closes relay 1 through the demo's filter; its trap reaches snmptrapd.
        self.assertIn(" K1 .", self.relay_line())
        self.racksim("--input", "1=1")
        wait_for("relay 1 closed", lambda: " K1 on" in self.relay_line(), WAIT, shown=self.relay_line)
        wait_for("filter 1's trap", lambda: re.search(r"generic=6 .*\"Door open\"", self.read(self.traps)), WAIT,
                 shown=lambda: self.read(self.traps))

        # A console login shows the main menu.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as console:
            console.connect(self.console_socket)
            console.settimeout(1)
            seen = bytearray()

            def shows(text):
                try:
                    seen.extend(console.recv(65536))
                except socket.timeout:
                    pass
                return text.encode() in seen
            console.sendall(b"\r")
            wait_for("the login prompt", lambda: shows("Login: "), WAIT, shown=lambda: seen.decode(errors="replace"))
            console.sendall(b"admin\r")
            wait_for("the password prompt", lambda: shows("Password: "), WAIT,
                     shown=lambda: seen.decode(errors="replace"))
            console.sendall(b"admin\r")
            wait_for("the main menu", lambda: shows(" [Q] Quit Session"), WAIT,
                     shown=lambda: seen.decode(errors="replace"))

        # The agent's enterprise tree, and the same sysName on the web status page.
        walked = self.snmp("snmpwalk", "-On", ".1.3.6.1.4.1")
        self.assertRegex(walked, r"(?m)^\.1\.3\.6\.1\.4\.1\.\d+")
        sysname = re.search(r'STRING: "?([^"\n]*)"?', self.snmp("snmpget", SYSNAME)).group(1)
        page = subprocess.run(["curl", "-s", "-m", "20", "-d", "username=admin&password=admin&file=index.html",
                               self.web], capture_output=True, text=True, timeout=WAIT).stdout
        self.assertRegex(page, f'<span id="name"[^>]*>{re.escape(sysname)}</span>')
        with open(self.screenshot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

        # An interrupt (Ctrl-C) ends the demo and removes everything.
        images = self.backing_files()
        self.assertTrue(all("rackdisk" in image for image in images), images)
        os.kill(self.demo.pid, signal.SIGINT)
        self.assertEqual(self.demo.wait(timeout=WAIT), 0, self.log())
        self.assertIn("rack-demo: ended", self.log())
        self.assertNotIn(self.namespace, subprocess.run(["ip", "netns", "list"], capture_output=True, text=True,
                                                        timeout=WAIT).stdout)
        root = self.board[:-len("/dev/rackio-sim")]
        self.assertFalse(os.path.exists(root), root)
        with open("/proc/mounts") as f:
            self.assertNotIn(root, f.read())
        attached = subprocess.run(["losetup", "-a"], capture_output=True, text=True, timeout=WAIT).stdout
        for image in images:
            self.assertNotIn(image, attached)

    def backing_files(self):
        """The images behind the demo's loop devices."""
        return [subprocess.run(["losetup", "-n", "-O", "BACK-FILE", "-l", disk], capture_output=True, text=True,
                               timeout=WAIT).stdout.strip() for disk in self.disks]

    @staticmethod
    def read(path):
        try:
            with open(path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""


if __name__ == "__main__":
    skip_unless_root("the rack unit demo")
    unittest.main()
