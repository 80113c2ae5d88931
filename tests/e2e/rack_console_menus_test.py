"""The rack console's network, SNMP, user, I/O, calibration, AUX, reader
and UPS menus on an 80x25 terminal in the rack test root, with
area_standin playing the daemon's side; the UPS simulator, the reader
stand-in and the AUX service's driver for the AUX port. Screens compare
with golden files."""

import gzip
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.aux_rig import AuxDriver, DRIVER_INSIDE, READER_INSIDE, ups_simulator  # noqa: E402
from harness.rack_console import AreaStandin, ConsoleTerminal, check_golden_screen  # noqa: E402
from harness.rack_sandbox import RackSandbox  # noqa: E402
from harness.waits import wait_for  # noqa: E402

CONSOLE = os.environ["CONSOLE"]
AREA_STANDIN = os.environ["AREA_STANDIN"]
GOLDEN = os.environ["CONSOLE_GOLDEN"]
WAIT = 60
CONFIG = """[GENERAL]
NAME=rack-7 row B
USER=admin pw write
USER=guest look read
"""
TRAP_DESTINATIONS = ["10.0.0.%d" % n for n in range(1, 9)]


class MenuScenario(unittest.TestCase):
    def setUp(self):
        self.sandbox = RackSandbox(programs={"/bin/console": CONSOLE, "/bin/area_standin": AREA_STANDIN,
                                             DRIVER_INSIDE: os.environ["AUX_DRIVER"],
                                             READER_INSIDE: os.environ["READER"]},
                                   files={"/.version-ztk": "2.4.1", "/.date": b"\x59\x82\x38\x66",
                                          "/var/conf/config": CONFIG})
        self.sandbox.start_namespaces()
        self.addCleanup(self.sandbox.close)
        self.standin = AreaStandin(self.sandbox)
        self.addCleanup(self.standin.close)
        for field, value in (("ip_address", "192.168.7.20"), ("netmask", "255.255.255.0"),
                             ("gateway", "192.168.7.1"), ("broadcast_address", "192.168.7.255")):
            self.standin.set(field, value)

    def login(self, name="admin", password="pw"):
        terminal = ConsoleTerminal(self.sandbox)
        self.addCleanup(terminal.close)
        return terminal.log_in(name, password)

    def config_text(self):
        """The configuration file's text; like the unit's zlib reader, a file
        not yet compressed (the sandbox's seed, before the first save) is
        read as it stands."""
        with open(self.sandbox.path("/var/conf/config"), "rb") as f:
            data = f.read()
        if data[:2] == b"\x1f\x8b":
            data = gzip.decompress(data)
        return data.decode()

    def hups(self):
        return self.standin.counts()["hup"]


class NetworkMenus(MenuScenario):
    def test_network_screen_marks_bootp_values(self):
        self.standin.set("bootp", 1)
        terminal = self.login()
        terminal.send("n")
        terminal.wait_text(" [L] Log Service")
        check_golden_screen(self, GOLDEN, "network", terminal)
        terminal.send("i010.000.000.001\r")
        # The area keeps its flag until the write-back: all four rows stay marked.
        terminal.wait_screen(lambda screen: " [I] IP Address  :        10.0.0.1  (   192.168.7.20)*" in screen
                             and screen.count("*") == 4, "the new address with the four marks")

    def test_a_stale_copy_does_not_win(self):
        terminal = self.login()
        terminal.send("n")
        terminal.wait_text(" [L] Log Service")
        counter = int(self.standin.get("change_counter"))
        # Another client changes sysName under the lock while the console edits.
        self.standin.set("lock_pid", self.standin.pid)
        self.standin.set("name", "renamed by snmp")
        self.standin.set("change_counter", counter + 1)
        self.standin.set("lock_pid", 0)
        terminal.send("i10.1.2.3\r")
        terminal.wait_text("10.1.2.3")
        terminal.send("\r")
        terminal.wait_text(" [Q] Quit Session")
        self.standin.wait_for(lambda: self.hups() == 1, "one SIGHUP")
        self.assertEqual(self.standin.get("ip_address"), "10.1.2.3")
        self.assertEqual(self.standin.get("name"), "renamed by snmp")
        self.assertEqual(int(self.standin.get("change_counter")), counter + 2)
        # A key answered after the save: the console has sent every signal of the save by then.
        terminal.send("?")
        terminal.wait_text("ZTK Main Menu Help")
        self.assertEqual(self.hups(), 1)

    def test_snmp_screen_with_eight_destinations(self):
        self.standin.set("trap_destination_count", 8)
        for i, address in enumerate(TRAP_DESTINATIONS):
            self.standin.set("trap_destination[%d]" % i, address)
        self.standin.set("write_community", "private")
        terminal = self.login()
        terminal.send("ns")
        terminal.wait_text(" [D] Delete Trap Destination")
        check_golden_screen(self, GOLDEN, "snmp", terminal)
        terminal.send("a")
        terminal.wait_text(" Sorry, no more destinations")
        terminal.wait_text(" [M] SNMP/WWW Access")
        terminal.send("q\x1b")
        terminal.send("q")
        terminal.wait_text(" [Q] Quit Session")
        terminal.send("Q")
        terminal.wait_text("Do you really want to quit ?")
        terminal.send("y")
        terminal.wait_exit()
        guest = self.login("guest", "look")
        guest.send("ns")
        screen = guest.wait_text(" [M] SNMP/WWW Access")
        self.assertIn(" [W] Write Community :\n", screen, "blank for read-only users")
        self.assertNotIn("private", screen)


class Users(MenuScenario):
    def test_saving_a_user_end_to_end(self):
        terminal = self.login()
        terminal.send("u")
        terminal.wait_text(" [Return] Quit With Saving")
        check_golden_screen(self, GOLDEN, "users", terminal)
        # Refused texts and escape leave nothing behind.
        for typed, message in (("ax\r\r", "password must not be empty"), ("ao p\r", "user name must not be empty"),
                               ("ax\rse cret\r", "password must not be empty"), ("aop\rsecret\x1b", None)):
            terminal.send(typed)
            if message:
                terminal.wait_text(message)
            # The message's pause is over once the list is drawn again without it or a prompt.
            terminal.wait_screen(lambda screen, message=message: "     3: (undefined)" in screen and
                                 "Enter" not in screen and (message is None or message not in screen),
                                 "the user list again")
        terminal.send("aop\r")
        terminal.wait_text(" Enter Password: ")
        terminal.send("secret\r")
        terminal.wait_text("[R]eadonly or [W]rite")
        terminal.send("w")
        terminal.wait_text("     3: op ")
        terminal.send("\r")
        terminal.wait_text(" [Q] Quit Session")
        self.standin.wait_for(lambda: self.hups() == 1, "one SIGHUP")
        self.standin.wait_for(lambda: "USER=op secret write" in self.config_text(), "the saved user")
        self.assertNotIn("USER=x", self.config_text())
        self.assertEqual(self.standin.get("user_count"), "3")
        self.assertEqual(self.standin.get("user.name[3]"), "")
        self.standin.close()
        second = AreaStandin(self.sandbox)
        self.addCleanup(second.close)
        self.assertEqual(second.get("user.name[2]"), "op")
        self.assertEqual(second.get("user.password[2]"), "secret")
        self.assertEqual(second.get("user.write_right[2]"), "1")

    def test_key_column_with_the_reader(self):
        self.standin.set("aux.id", 1)
        self.standin.set("user.key[1]", "4711ABCD")
        terminal = self.login()
        terminal.send("u")
        terminal.wait_text(" [Return] Quit With Saving")
        check_golden_screen(self, GOLDEN, "users_keys", terminal)


class IoMenus(MenuScenario):
    def test_chipcard_reader_reserves_output_four(self):
        terminal = self.login()
        terminal.send("i")
        terminal.wait_text(" [A] AUX")
        terminal.send("a+")
        terminal.wait_text(" --> 1.")
        terminal.send("\r")
        terminal.wait_text(" [A] AUX")
        terminal.send("\r")
        terminal.wait_text(" [Q] Quit Session")
        self.standin.wait_for(lambda: self.hups() == 1, "one SIGHUP")
        self.assertEqual(self.standin.get("aux.requested_id"), "1")
        self.assertEqual(self.standin.get("output.description[3]"), "door opener (chipcard reader)")
        # Only aux changes the device in use; a fresh copy shows it.
        self.standin.set("aux.id", 1)
        terminal.send("i")
        terminal.wait_text(" [A] AUX")
        check_golden_screen(self, GOLDEN, "io_menu_reader", terminal)
        terminal.send("o")
        terminal.wait_text(" [Q] Quit")
        check_golden_screen(self, GOLDEN, "outputs_reserved", terminal)
        terminal.send("-")
        for key, message in (("f", "under exclusive control of Chipcard Reader"), ("l", "Logic not available"),
                             ("d", "This value is read-only"), ("e", "Edit door opener logic")):
            terminal.send(key)
            terminal.wait_text(message)
            terminal.wait_text("-->  4  door opener")
        terminal.send("q")
        terminal.wait_text(" [A] AUX")
        self.standin.set("aux.id", 3)
        terminal.send("q")
        terminal.wait_text(" [Q] Quit Session")
        terminal.send("i")
        terminal.wait_text(" [U] NetPro 600/1000/2000   >")

    def test_live_inputs_without_a_key(self):
        terminal = self.login()
        terminal.send("ii")
        terminal.wait_text(" [R] Reset Alert In")
        self.standin.set("input.change_count[2]", 41)
        self.standin.set("input.state[2]", 1)
        terminal.wait_text("  on          41 ", timeout=60)

    def test_calibration_is_stored_in_file_and_area(self):
        self.standin.set("calibration_mode", 1)
        for i, raw in enumerate((200, 210, 220)):
            self.standin.set("mains.raw[%d]" % i, raw)
            self.standin.set("mains.voltage[%d]" % i, 230)
        terminal = self.login()
        terminal.send("im")
        terminal.wait_text(" [C] Mains Calibration")
        terminal.send("c")
        terminal.wait_text(" [1] Record  (230V)")
        terminal.send("1")
        terminal.wait_text(" Enter measured voltage: ")
        terminal.send("230\r")
        terminal.wait_text("  3    220      1.0333")
        check_golden_screen(self, GOLDEN, "calibration", terminal)
        self.assertEqual(self.standin.command("calibration /var/conf/mains.cal"), "differs")
        terminal.send("\r")
        terminal.wait_text(" [C] Mains Calibration")
        self.assertEqual(self.standin.command("calibration /var/conf/mains.cal"), "same")
        self.assertEqual(self.hups(), 0)


class UpsScreens(MenuScenario):
    def test_screens_from_the_seeded_status(self):
        self.standin.command("ups 3")
        self.standin.set("aux.id", 3)
        for field, value in (("ups.manufacturer", "NetPro Systems"), ("ups.model_name", "NetPro 1000"),
                             ("ups.serial_number", "NP1000-4711"), ("ups.software_version", "2.31"),
                             ("ups.input_lines", 7), ("ups.input_frequency[0]", 500),
                             ("ups.input_frequency[1]", 499), ("ups.input_frequency[2]", 501),
                             ("ups.input_voltage[0]", 230), ("ups.alarm_bits", 6)):
            self.standin.set(field, value)
        terminal = self.login()
        terminal.send("iu")
        terminal.wait_text(" [C] Config")
        terminal.send("d")
        terminal.wait_text(" Software Version")
        check_golden_screen(self, GOLDEN, "ups_identity", terminal)
        terminal.send("i")
        terminal.wait_text(" Max. Voltage")
        check_golden_screen(self, GOLDEN, "ups_input", terminal)
        terminal.send("a")
        terminal.wait_text("Low Battery!")
        check_golden_screen(self, GOLDEN, "ups_alarm", terminal)
        terminal.send("q")
        terminal.wait_text(" [A] AUX")


class WithTheAuxPort(MenuScenario):
    def test_ups_identity_from_the_simulator(self):
        ups = ups_simulator(self.sandbox).start()
        self.addCleanup(ups.stop)
        aux = AuxDriver(self.sandbox, "attach")
        self.addCleanup(aux.close)
        aux.command("request 3")
        aux.command("step 2")
        terminal = self.login()
        terminal.send("iu")
        terminal.wait_text(" [C] Config")
        terminal.send("d")
        terminal.wait_screen(lambda screen: all(row in screen for row in (
            " Manufacturer        : NetPro Systems", " Model               : NetPro 1000",
            " Serial Number       : NP1000-4711", " Software Version    : 2.31")), "the simulator's identity")

    def test_learning_the_posted_card(self):
        aux = AuxDriver(self.sandbox, "attach")
        self.addCleanup(aux.close)
        aux.command("request 1")
        aux.command("step")
        wait_for("the reader's start", lambda: aux.show()["pid"] > 0, WAIT)
        aux.command("step")
        os.write(self.sandbox.serial_master, b"CAFE0042\r")
        self.standin.wait_for(lambda: self.standin.get("reader.card_key") == "CAFE0042", "the posted key")
        terminal = self.login()
        terminal.send("u+l")
        terminal.wait_text(" Learn new chipcard for user 'guest' ? (y/n)")
        terminal.send("y")
        terminal.wait_text(" [Return] Quit With Saving")
        terminal.send("\r")
        terminal.wait_text(" [Q] Quit Session")
        self.standin.wait_for(lambda: self.standin.get("user.key[1]") == "CAFE0042", "the learned key")
        # The reader lock word held by another live process.
        self.standin.set("aux.reader_lock", self.standin.pid)
        terminal.send("ul")
        terminal.wait_text("(y/n)")
        terminal.send("y")
        terminal.wait_text("Chipcard reader is busy - try again")


if __name__ == "__main__":
    unittest.main(verbosity=2)
