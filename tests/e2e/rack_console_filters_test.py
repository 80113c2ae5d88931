"""The rack console's filter and message-log menus on an 80x25 terminal in
the rack test root. area_standin plays the daemon's side of the shared
areas; for the live checks the monitoring engine's driver joins them and
steps the engine over the simulated board (racksim sets the inputs), its
clock advanced by command. Screens compare with golden files."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.rack_console import (AreaStandin, ConsoleTerminal, TmuxTerminal,  # noqa: E402
                                   check_golden_screen)
from harness.rack_engine import EngineDriver  # noqa: E402
from harness.rack_sandbox import RackSandbox  # noqa: E402

CONSOLE = os.environ["CONSOLE"]
AREA_STANDIN = os.environ["AREA_STANDIN"]
ENGINE_DRIVER = os.environ["ENGINE_DRIVER"]
RACKSIM = os.environ["RACKSIM"]
GOLDEN = os.environ["CONSOLE_GOLDEN"]
WAIT = 60
DEBOUNCE_PASSES = 8


def inputs(*thru):
    """An INPUTEFFECT list with THRU on the inputs named (from 1)."""
    return " ".join("THRU" if n in thru else "OFF" for n in range(1, 15))


# Filters 1 to 4 follow inputs 1 to 4: 1 and 2 with messages, confirmation
# and REACTIVATION 300; 3 without; 4 is off. Filter 5 is off with terms on
# the temperature, mains and feedback screens (the "(*)" marks).
CONFIG = f"""[GENERAL]
NAME=rack-7 row B
USER=op secret write
USER=guest look read
[INPUT]
DESCR=1 Door contact
DESCR=2 Smoke detector
[TEMPERATURE]
DESCR=1 Top of rack
[FILTER]
DESCR=1 Door open
EFFECT=1 THRU
PRIORITY=1 WARNING
INPUTEFFECT=1 {inputs(1)}
CONFIRMATION=1 YES
REACTIVATION=1 300
DESCR=2 Smoke
EFFECT=2 THRU
PRIORITY=2 CRITICAL
INPUTEFFECT=2 {inputs(2)}
CONFIRMATION=2 YES
REACTIVATION=2 300
DESCR=3 Fan failure
EFFECT=3 THRU
INPUTEFFECT=3 {inputs(3)}
DESCR=4 Spare
EFFECT=4 OFF
INPUTEFFECT=4 {inputs(4)}
CONFIRMATION=4 YES
REACTIVATION=4 300
DESCR=5 Climate
EFFECT=5 OFF
TRAP=5 REPEAT
LED=5 YES
TEMPERATUREEFFECT=5 THRU OFF OFF OFF
TEMPERATUREMODEA=5 GREATER OFF OFF OFF
TEMPERATURETHRESA=5 35 40 40 40
TEMPERATUREMODEB=5 LESS OFF OFF OFF
TEMPERATURETHRESB=5 50 40 40 40
MAINSEFFECT=5 OFF OFF INVERT
MAINSMODEA=5 OFF OFF LESS
MAINSTHRESA=5 0 0 180
FEEDBACKFILTER=5 1 0
FEEDBACKEFFECT=5 THRU OFF
FEEDBACKCONDITION=5 CONDITIONAL THRU
FEEDBACKDELAY=5 10 0
FEEDBACKHOLD=5 0 30
"""

# Three messages for the log's goldens: slots 2, 1 and 15 (from 1), newest first.
MESSAGES = [(1, 1, 1714979289, 1, "Door open"), (0, 1000, 1714975689, 2, "OVERLOAD"),
            (14, 2, 1714972089, 2, "Smoke")]


def list_row(screen, number):
    """The columns of filter `number`'s row in the selection list."""
    for line in screen.split("\n"):
        line = line.ljust(80)
        if line[:3] in ("-->", "   ") and line[3:6] == " %2d" % number and line[6:9] == "   ":
            return {"selected": line[:3] == "-->", "description": line[9:31].rstrip(), "state": line[33:36],
                    "result": line[40:43], "react": line[49:53].strip(), "confirmed": line[62],
                    "disabled": line[73]}
    return None


class FilterConsole(unittest.TestCase):
    def start(self, engine=True):
        programs = {"/bin/console": CONSOLE, "/bin/area_standin": AREA_STANDIN,
                    "/bin/engine_driver": ENGINE_DRIVER, "/bin/racksim": RACKSIM}
        self.sandbox = RackSandbox(programs=programs, files={"/var/conf/config": CONFIG})
        self.sandbox.start_namespaces()
        self.addCleanup(self.sandbox.close)
        self.standin = AreaStandin(self.sandbox)
        self.addCleanup(self.standin.close)
        self.engine = None
        if engine:
            self.engine = EngineDriver(self.sandbox, "attach")
            self.addCleanup(self.engine.close)
            self.engine.expect("ready")

    def login(self, name="op", password="secret"):
        terminal = ConsoleTerminal(self.sandbox)
        self.addCleanup(terminal.close)
        return terminal.log_in(name, password)

    def drive_input(self, number, state):
        result = self.sandbox.run(["/bin/racksim", "--input", "%d=%d" % (number, state)])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.engine.passes(DEBOUNCE_PASSES)

    def get(self, field):
        return self.standin.get(field)

    def wait_row(self, terminal, number, what, **columns):
        def matches(screen):
            row = list_row(screen, number)
            return row is not None and all(row[k] == v for k, v in columns.items())
        return terminal.wait_screen(matches, what)

    def open_list(self, terminal):
        terminal.send("f")
        terminal.wait_text(" [F] Filter Configuration   >")

    # Goldens -------------------------------------------------------------
    def test_screens(self):
        self.start(engine=False)
        self.standin.set("filter_result[0]", 1)
        self.standin.set("saved_effect[0]", 1)
        self.standin.set("filter_disabled[2]", 1)
        terminal = self.login()
        self.open_list(terminal)
        check_golden_screen(self, GOLDEN, "filter_selection", terminal)
        terminal.send("?")
        terminal.wait_text("Filter Selection Help")
        terminal.send("q")
        terminal.wait_text(" [F] Filter Configuration   >")
        terminal.send("++++F")
        terminal.wait_text(" [Return] Quit With Saving")
        check_golden_screen(self, GOLDEN, "filter_config", terminal)
        for key, name, last_line in (("I", "filter_inputs", " [+] Next Digital/Alert/UPS Input"),
                                     ("T", "filter_temperature", " [+] Next Temperature Input"),
                                     ("H", "filter_humidity", " [+] Next Humidity Input"),
                                     ("M", "filter_mains", " [+] Next Mains Input"),
                                     ("F", "filter_feedback", " [+] Next Feedback Input")):
            terminal.send(key)
            terminal.wait_text(last_line)
            check_golden_screen(self, GOLDEN, name, terminal)
            terminal.send("q")
            terminal.wait_text(" [Return] Quit With Saving")
        terminal.send("QQ")
        terminal.wait_text(" [Q] Quit Session")
        terminal.send("m")
        terminal.wait_text("*No Messages Logged*")
        check_golden_screen(self, GOLDEN, "message_log_empty", terminal)
        # Messages arrive while the log is shown: the refresh draws them.
        for slot, code, when, priority, text in MESSAGES:
            for field, value in (("code", code), ("time", when), ("priority", priority), ("text", text)):
                self.standin.set("message.%s[%d]" % (field, slot), value)
        self.standin.set("message.acknowledged[1]", 1)
        self.standin.set("ring_index", 1)
        self.standin.set("message_count", 3)
        terminal.wait_text("Time     Message")
        check_golden_screen(self, GOLDEN, "message_log_refresh", terminal)
        terminal.send("\x0c")
        terminal.wait_text("Time           Message")
        check_golden_screen(self, GOLDEN, "message_log", terminal)

    # With the engine ------------------------------------------------------
    def test_live_list_message_log_and_acknowledge(self):
        self.start()
        terminal = self.login()
        self.open_list(terminal)
        self.drive_input(1, 1)
        self.wait_row(terminal, 1, "filter 1 on", result=" on", state="act")
        terminal.send("q")
        terminal.wait_text(" [Q] Quit Session")
        terminal.send("m")
        terminal.wait_screen(lambda screen: "Door open" in screen and "->  1  warning          01   " in screen,
                             "the message of filter 1")
        terminal.send("A")
        terminal.wait_text("->  1  warning    x     01   ")
        self.assertEqual(self.get("message.acknowledged[0]"), "1")
        # A new message shows with no key pressed.
        self.drive_input(2, 1)
        # The redraw may be seen half done: wait for both rows.
        terminal.wait_screen(lambda screen: "    1  warning    x     01" in screen
                             and "->  2  critical         02" in screen and "Smoke" in screen,
                             "the new message above the acknowledged one")

    def test_confirm_and_reactivation(self):
        self.start()
        self.drive_input(1, 1)
        terminal = self.login()
        self.open_list(terminal)
        self.wait_row(terminal, 1, "filter 1 on", result=" on")
        terminal.send("C")
        self.wait_row(terminal, 1, "the confirm mark at once", confirmed="*", state="act")
        self.assertEqual(self.get("filter.confirm_request[0]"), "1")
        self.engine.passes(1)
        self.assertEqual(self.get("filter.effect[0]"), "0", "confirmed: effect off")
        self.assertEqual(self.get("saved_effect[0]"), "1")
        self.assertEqual(self.get("filter.confirm_request[0]"), "0")
        self.wait_row(terminal, 1, "filter 1 confirmed", confirmed="*", state="off", result="off")
        self.engine.advance(299)
        self.engine.passes(1)
        self.assertEqual(self.get("filter.effect[0]"), "0")
        self.engine.advance(1)
        self.engine.passes(1)
        self.assertEqual(self.get("filter.effect[0]"), "1", "reactivated after 300 s")
        self.assertEqual(self.get("saved_effect[0]"), "0")
        self.wait_row(terminal, 1, "filter 1 back", confirmed=" ", state="act", result=" on")

    def test_confirm_on_off_and_inactive_filters(self):
        self.start()
        terminal = self.login()
        self.open_list(terminal)
        # Filter 4 is off: the request is dropped and it stays off.
        terminal.send("+++")
        self.wait_row(terminal, 4, "filter 4 selected", selected=True)
        terminal.send("C")
        self.standin.wait_for(lambda: self.get("filter.confirm_request[3]") == "1", "filter 4's confirm request")
        self.assertEqual(self.get("saved_effect[3]"), "0")
        self.engine.passes(1)
        self.engine.advance(400)
        self.engine.passes(2)
        self.assertEqual(self.get("filter.effect[3]"), "0", "an off filter stays off")
        self.assertEqual(self.get("filter.confirm_request[3]"), "0")
        self.assertEqual(list_row(terminal.wait_quiet(), 4)["state"], "off")
        # Filter 2 is inactive: no mark; the request waits for its event.
        terminal.send("--")
        self.wait_row(terminal, 2, "filter 2 selected", selected=True)
        terminal.send("C")
        self.standin.wait_for(lambda: self.get("filter.confirm_request[1]") == "1", "filter 2's confirm request")
        self.assertEqual(list_row(terminal.wait_quiet(), 2)["confirmed"], " ")
        self.assertEqual(self.get("saved_effect[1]"), "0")
        self.engine.passes(2)
        self.assertEqual(self.get("filter.confirm_request[1]"), "1", "pending")
        self.drive_input(2, 1)
        self.assertEqual(self.get("filter.effect[1]"), "0", "confirmed once active")
        self.assertEqual(self.get("saved_effect[1]"), "1")
        self.wait_row(terminal, 2, "filter 2 confirmed", confirmed="*", state="off", result="off")

    def test_disable_an_active_filter(self):
        self.start()
        self.drive_input(3, 1)
        terminal = self.login()
        self.open_list(terminal)
        terminal.send("++")
        self.wait_row(terminal, 3, "filter 3 on", selected=True, result=" on")
        terminal.send("D")
        self.wait_row(terminal, 3, "the disable mark", disabled="X")
        self.assertEqual(self.get("filter_disabled[2]"), "1")
        self.engine.passes(1)
        self.assertEqual(self.get("filter_result[2]"), "0")
        self.wait_row(terminal, 3, "filter 3 reset", disabled="X", result="off")
        terminal.send("D")
        self.wait_row(terminal, 3, "enabled again", disabled=" ")
        self.engine.passes(1)
        self.wait_row(terminal, 3, "filter 3 on again", result=" on")

    def test_read_only_user_changes_nothing(self):
        self.start()
        self.drive_input(1, 1)
        terminal = self.login("guest", "look")
        self.open_list(terminal)
        self.wait_row(terminal, 1, "filter 1 on", result=" on")
        terminal.send("CD")
        terminal.wait_quiet(quiet=1.5)
        terminal.send("qm")
        terminal.wait_text("Door open")
        terminal.send("A")
        screen = terminal.wait_quiet(quiet=1.5)
        self.assertNotIn("  x   ", screen)
        self.engine.passes(2)
        for field, value in (("filter.confirm_request[0]", "0"), ("saved_effect[0]", "0"),
                             ("filter_disabled[0]", "0"), ("message.acknowledged[0]", "0"),
                             ("filter.effect[0]", "1")):
            self.assertEqual(self.get(field), value, field)
        self.assertEqual(self.standin.counts()["hup"], 0)

    def test_edit_outlives_the_live_refresh(self):
        self.start()
        terminal = self.login()
        self.open_list(terminal)
        self.drive_input(1, 1)
        self.wait_row(terminal, 1, "filter 1 on", result=" on")
        terminal.send("++F")
        terminal.wait_text("Filter 3")
        terminal.send("DRack fan edited\r")
        terminal.wait_text(" [D] Description     : Rack fan edited")
        terminal.send("I++++E")
        terminal.wait_quiet()
        # The engine changes results while the edit goes on.
        self.drive_input(1, 0)
        self.drive_input(2, 1)
        time.sleep(2.5)
        terminal.send("q")
        terminal.wait_screen(lambda screen: " [I] Digital/Alert/UPS Inputs  (*) >" in screen
                             and "Rack fan edited" in screen, "the edited filter's menu")
        self.assertEqual(self.get("filter_result[1]"), "1")
        config_before = bytes.fromhex(self.standin.command("dump config"))
        status_before = bytes.fromhex(self.standin.command("dump status"))
        counter = int(self.get("change_counter"))
        terminal.send("\r")
        self.wait_row(terminal, 3, "the list again", selected=True, description="Rack fan edited")
        self.standin.wait_for(lambda: self.standin.counts()["hup"] == 1, "one SIGHUP")
        config_after = bytes.fromhex(self.standin.command("dump config"))
        status_after = bytes.fromhex(self.standin.command("dump status"))
        self.assertEqual(status_after, status_before, "the console wrote nothing into sysstat")
        self.assertEqual(int(self.get("change_counter")), counter + 1)
        filter3 = 3220 + 2 * 384
        edited = {range(8, 12), range(filter3, filter3 + 33), range(filter3 + 56 + 4 * 4, filter3 + 56 + 5 * 4)}
        changed = [i for i in range(len(config_after)) if config_after[i] != config_before[i]]
        outside = [i for i in changed if not any(i in r for r in edited)]
        self.assertEqual(outside, [], "only filter 3's edits and the counter changed")
        self.assertEqual(config_after[filter3:filter3 + 16], b"Rack fan edited\0")
        self.assertEqual(int.from_bytes(config_after[filter3 + 72:filter3 + 76], "little"), 1)
        self.assertEqual(self.get("filter.description[0]"), "Door open")
        self.assertEqual(self.get("filter_result[1]"), "1")
        self.assertEqual(self.standin.counts()["hup"], 1)

    def test_tmux_shows_the_live_screens(self):
        """As a new user would: the console in tmux at 80x25, the engine running."""
        self.start()
        terminal = TmuxTerminal(self.sandbox, name="filters")
        self.addCleanup(terminal.close)
        terminal.wait_text("Login:")
        terminal.keys("op", "Enter")
        terminal.wait_text("Password:")
        terminal.keys("secret", "Enter")
        terminal.wait_text(" [Q] Quit Session")
        terminal.keys("f")
        terminal.wait_screen(lambda p: (list_row(p, 1) or {}).get("result") == "off", "the list")
        self.drive_input(1, 1)
        terminal.wait_screen(lambda p: (list_row(p, 1) or {}).get("result") == " on",
                             "filter 1 on, with no key pressed")
        terminal.keys("q", "m")
        terminal.wait_text("Door open")
        self.drive_input(2, 1)
        terminal.wait_text("Smoke")


if __name__ == "__main__":
    unittest.main(verbosity=2)
