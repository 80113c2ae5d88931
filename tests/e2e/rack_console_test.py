"""The rack console on an 80x25 terminal in the rack test root, with
area_standin playing the daemon's side of the shared areas: login, the
main menu, the system menu's update, erase, reboot and time entry, and
what happens without the areas. Screens compare with golden files."""

import os
import re
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.rack_console import (AreaStandin, ConsoleTerminal, TmuxTerminal,  # noqa: E402
                                   check_golden_screen)
from harness.rack_sandbox import RackSandbox  # noqa: E402
from harness.skip import skip_unless_root  # noqa: E402

CONSOLE = os.environ["CONSOLE"]
AREA_STANDIN = os.environ["AREA_STANDIN"]
GOLDEN = os.environ["CONSOLE_GOLDEN"]
WAIT = 60

# 2024-05-06 07:08:09 UTC, as the 4 bytes of "/.date".
BUILD_DATE = struct.pack("<I", 1714979289)
CONFIG = """[GENERAL]
NAME=rack-7 row B
USER=op secret write
USER=guest look read
"""
MAC = "00:80:63:01:02:03"


class ConsoleScenario(unittest.TestCase):
    def start(self, version="2.4.1", config=CONFIG, users=True, areas=True):
        files = {"/.date": BUILD_DATE, "/var/conf/config": config if users else "[GENERAL]\nNAME=rack-7 row B\n"}
        if version is not None:
            files["/.version-ztk"] = version
        self.sandbox = RackSandbox(programs={"/bin/console": CONSOLE, "/bin/area_standin": AREA_STANDIN},
                                   files=files)
        self.sandbox.start_namespaces()
        self.addCleanup(self.sandbox.close)
        # A fixed serial number for the main menu.
        link = self.sandbox.run(["/usr/bin/ip", "link", "add", "eth0", "address", MAC, "type", "veth", "peer", "name", "peer0"])
        self.assertEqual(link.returncode, 0, link.stderr)
        self.standin = None
        if areas:
            self.standin = AreaStandin(self.sandbox)
            self.addCleanup(self.standin.close)
            self.standin.set("controller_version", 7)

    def open_console(self):
        terminal = ConsoleTerminal(self.sandbox)
        self.addCleanup(terminal.close)
        return terminal

    def login(self, name, password):
        terminal = self.open_console()
        terminal.wait_text("Console ready.")
        return terminal.log_in(name, password)

    def test_login_main_menu_help_and_quit(self):
        self.start()
        terminal = self.open_console()
        terminal.wait_text("Login: ")
        check_golden_screen(self, GOLDEN, "login", terminal)
        terminal.send("op\r")
        terminal.wait_text("Password: ")
        terminal.send("secret\r")
        terminal.wait_text("Welcome to the ZTK, op !")
        terminal.wait_text(" [Q] Quit Session")
        check_golden_screen(self, GOLDEN, "main_menu", terminal)
        terminal.send("?")
        terminal.wait_text("ZTK Main Menu Help")
        check_golden_screen(self, GOLDEN, "main_help", terminal)
        terminal.send("Q")
        self.assertIn("ZTK Main Menu Help", terminal.wait_quiet(), "Q does not leave the help")
        terminal.send("q")
        terminal.wait_text(" [Q] Quit Session")
        terminal.send("Q")
        terminal.wait_text(" Do you really want to quit ?")
        terminal.send("y")
        terminal.wait_text("Goodbye, op.")
        self.assertEqual(terminal.wait_exit(), 0)

    def test_version_line_without_version_file_and_unknown_controller(self):
        self.start(version=None, users=False)
        self.standin.set("controller_version", 99)
        terminal = self.open_console()
        screen = terminal.wait_text(" [Q] Quit Session")
        self.assertIn("Unknown-?? (2024/05/06-07:08)", screen)
        self.assertNotIn("Login:", screen, "no users: no login")
        self.assertIn("Serial: 008063010203", screen)

    def test_read_only_user(self):
        self.start()
        terminal = self.login("guest", "look")
        terminal.send("U")
        terminal.wait_text(" !!! Access denied !!!")
        terminal.wait_text(" [Q] Quit Session", timeout=WAIT)
        terminal.send("su")
        terminal.wait_text(" [U] Update System")
        terminal.send("Ffile\rT1.2.3.4\rU")
        screen = terminal.wait_quiet(quiet=1.5)
        self.assertNotIn("Enter", screen)
        self.assertEqual(self.standin.get("update.file"), "")
        self.assertEqual(self.standin.get("update.state"), "0")
        self.assertEqual(self.standin.counts()["hup"], 0)

    def test_update_request_and_transfer(self):
        self.start()
        terminal = self.login("op", "secret")
        terminal.send("s")
        terminal.wait_text(" [R] Reboot")
        terminal.send("u")
        terminal.wait_text(" [U] Update System")
        name = "images/" + "x" * 56
        self.assertEqual(len(name), 63)
        terminal.send("f")
        terminal.wait_text(" Enter Filename : ")
        terminal.send(name + "yz\r")
        # 19 + 63 characters: the line wraps at the 80th column.
        terminal.wait_text(" [F] Filename    : " + name[:61] + "\n" + name[61:])
        self.assertEqual(self.standin.get("update.file"), name)
        terminal.send("t")
        terminal.wait_text(" Enter TFTP-Server : ")
        terminal.send("010.001.002.003\r")
        terminal.wait_text(" [T] TFTP-Server : 10.1.2.3")
        self.assertEqual(self.standin.get("update.server"), "10.1.2.3")
        terminal.send("U")
        terminal.wait_text("TFTP update requested")
        self.standin.wait_for(lambda: self.standin.counts()["hup"] == 1, "one SIGHUP")
        self.assertEqual(self.standin.get("update.state"), "1")
        check_golden_screen(self, GOLDEN, "update_requested", terminal)
        # The daemon's side plays the transfer; the screen follows without a key.
        self.standin.command("transfer update ok 24 150")
        terminal.wait_text("Last TFTP update did succeed")
        # The progress lasts only as long as the transfer: it is looked for in
        # everything the console wrote, not on the screen of one moment.
        self.assertRegex(terminal.transcript.decode("latin-1"), r"TFTP update in progress \(\d+ KBytes\)")
        terminal.send("U")
        terminal.wait_text("TFTP update requested")
        self.standin.command("transfer update fail 1")
        terminal.wait_text("Last TFTP failed: file not found")
        self.assertEqual(self.standin.counts()["hup"], 2)

    def test_configuration_screen(self):
        self.start()
        terminal = self.login("op", "secret")
        terminal.send("sc")
        terminal.wait_text(" [L] Load config")
        check_golden_screen(self, GOLDEN, "config_transfer", terminal)
        terminal.send("?")
        terminal.wait_text("Configuration via TFTP Help")
        terminal.send("Q")
        terminal.wait_text(" [S] Save config")
        terminal.send("S")
        terminal.wait_text(" TFTP write requested")
        self.assertEqual(self.standin.get("config.state"), "5")

    def test_erase_then_reboot(self):
        self.start()
        terminal = self.login("op", "secret")
        terminal.send("se")
        terminal.wait_text("Are you sure ? (y/n)")
        terminal.send("y")
        terminal.wait_text(" Configuration erased.")
        self.standin.wait_for(lambda: self.standin.counts()["hup"] == 1, "one SIGHUP")
        self.assertEqual(self.standin.get("change_counter"), str(0xFFFFFFFF))
        terminal.wait_text(" [Q] Quit Session")
        terminal.send("sr")
        terminal.wait_text("Are you sure ? (y/n)")
        terminal.send("y")
        self.assertEqual(terminal.wait_exit(), 0)
        self.assertEqual(self.standin.counts()["pwr"], 1)

    def test_time_entry_without_clock_device(self):
        self.start()
        terminal = self.login("op", "secret")
        terminal.send("s")
        terminal.wait_text(" [R] Reboot")
        check_golden_screen(self, GOLDEN, "system_menu", terminal,
                            lambda screen: re.sub(r"\(\d\d[:/]\d\d[:/]\d{2,4}\)", "(...)", screen))
        terminal.send("t")
        terminal.wait_text("Enter time (hh:mm:ss) :")
        terminal.send("12:5\r")
        terminal.wait_text("Please enter the time hh:mm:ss")
        terminal.send("t12:05:60\r")
        terminal.wait_text("Failed to open /dev/rtc")
        terminal.wait_text("Failed to change time !!!")
        terminal.wait_text(" [R] Reboot")

    def test_no_areas(self):
        self.start(areas=False)
        result = self.sandbox.run(["/bin/console"])
        self.assertEqual(result.returncode, 1)
        self.sandbox.wait_console("\rvigild: Can't create config memory No such file or directory\r\n")

    def test_status_area_missing(self):
        self.start(areas=False)
        standin = AreaStandin(self.sandbox, only_config=True)
        self.addCleanup(standin.close)
        result = self.sandbox.run(["/bin/console"])
        self.assertEqual(result.returncode, 1)
        self.sandbox.wait_console("\rvigild: Can't create config memory No such file or directory\r\n")

    def test_tmux_shows_the_golden_screens(self):
        """As a new user would: the console in tmux at 80x25."""
        self.start()
        terminal = TmuxTerminal(self.sandbox)
        self.addCleanup(terminal.close)
        check_golden_screen(self, GOLDEN, "login", terminal)
        terminal.keys("op", "Enter")
        terminal.wait_text("Password: ")
        terminal.keys("secret", "Enter")
        check_golden_screen(self, GOLDEN, "main_menu", terminal)
        terminal.keys("s", "c")
        check_golden_screen(self, GOLDEN, "config_transfer", terminal)


if __name__ == "__main__":
    skip_unless_root("the rack test root")
    unittest.main(verbosity=2)
