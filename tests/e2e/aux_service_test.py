"""The AUX service in a rack test root: the UPS simulator on /dev/ttyS1,
checked by NUT's own APC driver; the service's polls, device changes,
reader program and reload against it."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.aux_rig import AuxDriver, aux_sandbox, ups_simulator  # noqa: E402
from harness import waits  # noqa: E402
import ups_golden  # noqa: E402
from ups_golden import APC, NETPRO  # noqa: E402

LOGS = os.environ.get("TEST_LOG_DIR", ".")
APCSMART = "/lib/nut/apcsmart"
SKIP = 77
UPS_OFFSET = 8152
UPS_SIZE = 1724
CONFIG_SIZE = 9876
WAIT = 10

# NUT's names for the APC answers it reads (13 of our 16 commands).
NUT_VARIABLES = {"y": None, "n": "ups.serial", "f": "battery.charge", "B": "battery.voltage",
                 "C": "ups.temperature", "F": "input.frequency", "L": "input.voltage",
                 "N": "input.voltage.minimum", "M": "input.voltage.maximum", "O": "output.voltage",
                 "P": "ups.load", "o": "output.voltage.nominal", "l": "input.transfer.low",
                 "u": "input.transfer.high"}
# The word each numeric APC answer lands in.
APC_WORDS = {"f": 240, "B": 244, "C": 252, "F": 264, "L": 276, "N": 312, "M": 324, "O": 348,
             "P": 372, "o": 620, "l": 644, "u": 648}
AUX_CONFIG = "[GENERAL]\nNAME=aux test\nAUX=3\n"


def read_dump(aux, directory):
    """The whole sysconfig area as a second process sees it."""
    path = os.path.join(directory, "sysconfig.bin")
    aux.command("dump /tmp/sysconfig.bin")
    with open(path, "rb") as f:
        data = f.read()
    assert len(data) == CONFIG_SIZE
    return data


def ups_block(data):
    return data[UPS_OFFSET:UPS_OFFSET + UPS_SIZE]


def word(block, offset):
    return struct.unpack_from("<i", block, offset)[0]


def text(block, offset, size):
    return block[offset:offset + size].split(b"\0")[0].decode("latin-1")


def wait_for(predicate, what, timeout=WAIT):
    return waits.wait_for(what, predicate, timeout)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"
    except OSError:
        return False


class AuxRoot(unittest.TestCase):
    """One rack test root per test, the driver having created the areas."""

    files = None
    reader = True

    def setUp(self):
        self.sandbox = aux_sandbox(files=self.files, reader=self.reader)
        self.sandbox.__enter__()
        self.addCleanup(self.sandbox.__exit__, None, None, None)
        self.aux = AuxDriver(self.sandbox, "create")
        self.addCleanup(self.aux.close)

    def simulator(self, name):
        log = os.path.join(LOGS, f"aux-{name}-ups.log")
        if os.path.exists(log):
            os.remove(log)
        ups = ups_simulator(self.sandbox, log_path=log).start()
        self.addCleanup(ups.stop)
        return ups

    def second_process(self):
        other = AuxDriver(self.sandbox, "attach")
        self.addCleanup(other.close)
        return other

    def dump(self):
        return read_dump(self.second_process(), self.sandbox.path("/tmp"))

    def termios(self):
        cflag, vmin, vtime = self.aux.command("termios").split()
        return int(cflag, 16), int(vmin), int(vtime)

    def start_reader(self):
        self.aux.command("request 1")
        self.aux.command("step")
        return wait_for(lambda: self.aux.show()["pid"] > 0 and self.aux.show()["pid"], "the reader's pid")


class UpsPolls(AuxRoot):
    def test_nut_reads_the_simulator_and_a_poll_stores_the_same(self):
        if not os.access(APCSMART, os.X_OK):
            self.skipTest("NUT's apcsmart is not installed")
        ups = self.simulator("nut")
        with tempfile.TemporaryDirectory(prefix="aux-nut-") as state:
            nut = subprocess.run([APCSMART, "-s", "sim", "-x", "port=" + self.sandbox.serial_device,
                                  "-d", "1", "-u", "root"], env=dict(os.environ, NUT_STATEPATH=state),
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        output = nut.stdout.decode(errors="replace")
        with open(os.path.join(LOGS, "aux-nut-apcsmart.out"), "w") as f:
            f.write(output)
        nut_values = dict(line.split(": ", 1) for line in output.splitlines() if ": " in line)
        configured = ups.config["apc"]
        seen = [c for c, name in NUT_VARIABLES.items() if name and nut_values.get(name) == configured[c]]
        self.assertEqual(len(seen), 13, output)

        self.aux.command("request 2")
        self.aux.command("step 2")
        block = ups_block(self.dump())
        for command, offset in APC_WORDS.items():
            self.assertEqual(word(block, offset), int(float(nut_values[NUT_VARIABLES[command]])), command)
        self.assertEqual(text(block, 98, 66), nut_values["ups.serial"])

    def check_pass(self, model, name):
        ups = self.simulator(name)
        self.aux.command(f"request {model}")
        self.aux.command("step")
        self.assertEqual(self.termios(), (0xcbb if model == APC else 0xcb9, 0, 1))
        self.assertEqual(ups.queries, [], "opening the line sends nothing")
        self.aux.command("step")
        self.assertEqual(ups.queries, ups_golden.query_sequence(model))
        with open(os.path.join(LOGS, f"aux-{name}-ups.log")) as f:
            self.assertEqual(f.read().splitlines(), [repr(q) for q in ups_golden.query_sequence(model)])
        golden = ups_golden.read_golden(model)
        self.assertEqual(golden, ups_golden.expected_block(model), "golden file is stale: run ups_golden.py")
        self.assertEqual(ups_block(self.dump()), golden)

    def test_apc_pass_matches_golden(self):
        self.check_pass(APC, "apc")

    def test_netpro_pass_matches_golden(self):
        self.check_pass(NETPRO, "netpro")

    def test_late_and_stray_answers_are_not_stored_under_the_next_variable(self):
        ups = self.simulator("late")
        self.aux.command("request 3")
        self.aux.command("step")
        ups.hold = True
        self.assertEqual(self.aux.command("query 8"), "-1", "battery voltage: nothing within the time-out")
        ups.release()
        ups.hold = False
        ups.stray(b"vBU999\r\n")
        self.assertEqual(self.aux.command("query 10"), "0")
        block = ups_block(self.dump())
        self.assertEqual(word(block, 252), 31, "battery temperature from its own answer")
        self.assertEqual(word(block, 244), 0, "the late battery voltage is stored nowhere")

    def test_failed_opening_reports_bad_descriptor_once_per_request(self):
        self.sandbox.run(["/bin/sh", "-c", "umount /dev/ttyS1 && rm /dev/ttyS1"])
        self.aux.command("request 2")
        self.aux.command("step 4")
        self.sandbox.wait_console("UPS: fd not open for reading!")
        time.sleep(0.2)
        console = self.sandbox.console_text()
        self.assertIn("com open failed - Error 2 : No such file or directory", console)
        self.assertEqual(console.count("UPS: fd not open for reading!"), 1, console)
        state = self.aux.show()
        self.assertEqual((state["id"], state["fd"], state["open"]), (2, -1, 0))
        self.aux.command("request 3")
        self.aux.command("step 3")
        wait_for(lambda: self.sandbox.console_text().count("UPS: fd not open for reading!") == 2,
                 "the message once more after the new request")
        time.sleep(0.2)
        console = self.sandbox.console_text()
        self.assertEqual(console.count("UPS: fd not open for reading!"), 2, console)
        self.assertEqual(console.count("com open failed - Error"), 2, console)


class DeviceChanges(AuxRoot):
    def test_equal_ids_do_nothing(self):
        before = self.aux.show()
        self.aux.command("step 3")
        self.assertEqual(self.aux.show(), before)
        self.aux.command("request 7")
        self.aux.command("step")
        self.assertEqual(self.aux.show(), dict(before, requested=7), "an unknown device changes nothing")
        self.aux.command("request 0")
        pid = self.start_reader()
        self.aux.command("step 3")
        state = self.aux.show()
        self.assertEqual((state["id"], state["pid"], state["running"], state["open"]), (1, pid, 1, 1))
        self.assertTrue(alive(self.host_pid(pid)))

    def host_pid(self, inner_pid):
        """The host's id of a process inside the sandbox's PID namespace."""
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/status") as f:
                        for line in f:
                            if line.startswith("NSpid:"):
                                ids = line.split()[1:]
                                if len(ids) > 1 and ids[-1] == str(inner_pid) and self.sandbox.holds(int(entry)):
                                    return int(entry)
                except OSError:
                    continue
        return None

    def test_reader_to_ups_in_one_step(self):
        self.simulator("reader-to-ups")
        pid = self.start_reader()
        host_pid = self.host_pid(pid)
        self.aux.command("request 2")
        self.aux.command("step")
        state = self.aux.show()
        self.assertEqual((state["id"], state["pid"], state["running"], state["open"]), (2, -1, 0, 1))
        self.assertEqual(self.termios(), (0xcbb, 0, 1))
        wait_for(lambda: not alive(host_pid), "the reader ended on SIGTERM")

    def test_reader_to_no_device_in_two_steps(self):
        pid = self.start_reader()
        host_pid = self.host_pid(pid)
        self.aux.command("request 0")
        self.aux.command("step")
        state = self.aux.show()
        self.assertEqual((state["id"], state["pid"], state["running"], state["open"]), (1, -1, 0, 0))
        wait_for(lambda: not alive(host_pid), "the reader ended on SIGTERM")
        self.aux.command("step")
        data = self.dump()
        self.assertEqual(self.aux.show()["id"], 0)
        self.assertEqual(text(data, 7828 + 4, 28), "<No device>")
        self.assertEqual(ups_block(data), bytes(UPS_SIZE))

    def test_ups_to_ups_with_no_reader_pid(self):
        self.simulator("ups-to-ups")
        self.aux.command("request 2")
        self.aux.command("step")
        self.assertEqual(self.aux.show()["pid"], 0, "a fresh area")
        self.aux.command("request 3")
        self.aux.command("step")
        state = self.aux.show()
        self.assertEqual((state["id"], state["open"], state["pid"]), (3, 1, 0))
        self.assertEqual(self.aux.command("line-fds"), "1", "the APC line was closed")
        self.assertEqual(self.termios(), (0xcb9, 0, 1))
        block = ups_block(self.dump())
        self.assertEqual(struct.unpack_from("<IIxxxxxxxxxx", block, 668)[:2], (3, 0))
        self.assertEqual(block[780 + 16 * 8 + 4:780 + 16 * 8 + 7], b"vBU", "NetPro's table")
        self.assertEqual(word(block, 772), -1)
        self.assertEqual(word(block, 776), 2)

    def test_a_process_of_another_name_gets_no_signal(self):
        sleeper = self.sandbox.start(["/bin/sh", "-c", "echo $$; exec /usr/bin/sleep 60"],
                                     stdout=subprocess.PIPE)
        inner = int(sleeper.stdout.readline())
        host_pid = wait_for(lambda: self.host_pid(inner), "the sleeper")
        self.aux.command("request 1")
        self.aux.command("set-id 1")
        self.aux.command(f"set-pid {inner}")
        self.assertEqual(self.aux.command("led 2"), "-1", "no SIGUSR1 either")
        self.aux.command("request 0")
        self.aux.command("step")
        state = self.aux.show()
        self.assertEqual((state["pid"], state["running"], state["open"]), (-1, 0, 0))
        time.sleep(0.2)
        self.assertTrue(alive(host_pid), "the other program still runs")

    def test_reader_takes_keys_and_shows_the_led(self):
        self.start_reader()
        os.write(self.sandbox.serial_master, b"4711ABCD\r")
        wait_for(lambda: self.aux.show()["key"] == "4711ABCD", "the key at 8000")
        self.assertEqual(self.aux.show()["new_key"], 1)
        data = self.dump()
        self.assertEqual(data[8000:8009], b"4711ABCD\0")
        self.assertEqual(data[8023], 1, "card inside")
        self.assertEqual(self.aux.command("led 2"), "0")
        seen = bytearray()

        def led_shown():
            try:
                seen.extend(os.read(self.sandbox.serial_master, 64))
            except BlockingIOError:
                pass
            return b"LED 2\r\n" in seen
        os.set_blocking(self.sandbox.serial_master, False)
        wait_for(led_shown, "the LED shown on the line")


class MissingReader(AuxRoot):
    reader = False

    def test_reader_that_cannot_start_leaves_flags_clear(self):
        self.aux.command("request 1")
        self.aux.command("step 3")
        state = self.aux.show()
        self.assertEqual((state["id"], state["running"], state["open"]), (1, 0, 0))
        wait_for(lambda: "Fehler beim Starten von /bin/reader" in self.sandbox.console_text(), "the message")
        self.assertEqual(self.sandbox.console_text().count("Fehler beim Starten"), 1, "no retry")


class Reload(AuxRoot):
    files = {"/etc/config.default": AUX_CONFIG}

    def test_reload_during_a_netpro_poll_keeps_one_line_open(self):
        self.simulator("reload")
        self.aux.command("request 3")
        self.aux.command("step")
        self.aux.send("step")   # a NetPro pass: some seconds
        reloader = self.second_process()
        reloader.command("reload")
        self.assertEqual(self.aux.reply(), "ok")
        self.aux.command("step 2")
        state = self.aux.show()
        self.assertEqual((state["id"], state["requested"], state["open"]), (3, 3, 1))
        self.assertEqual(self.aux.command("line-fds"), "1")


if __name__ == "__main__":
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("needs root and unshare for the rack test root")
        sys.exit(SKIP)
    unittest.main()
