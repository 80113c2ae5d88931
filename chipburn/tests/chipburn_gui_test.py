"""Drives the Chipburn window under Xvfb through its menus and keys.

The file dialogs and questions are answered by the program's test hook
(CHIPBURN_TEST_ANSWERS), which also logs the message boxes it would have
shown; keys and menus are driven with xdotool. Xvfb and the program are
always stopped and the scratch folder removed, however the test ends.

usage: chipburn_gui_test.py CHIPBURN FIXTURES ARTIFACT_DIR
"""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Bounds that stop a hang. A first start builds keymaps and font caches and
# may take long on a loaded machine: the starts wait for the server's and the
# program's own readiness under a generous bound.
START_TIMEOUT = 300
STEP_TIMEOUT = 60
KEY_DELAY_MS = "80"
TOOLS_MENU, CHIP_MENU = 4, 3


def wait_for(what, check, timeout=STEP_TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


class Session:
    def __init__(self, program, work, artifacts):
        self.program = program
        self.work = work
        self.xvfb_log = os.path.join(artifacts, "xvfb.log")
        self.log = os.path.join(work, "log")
        self.answers = os.path.join(work, "answers")
        self.xvfb = None
        self.app = None
        self.env = None

    def start_display(self):
        read_end, write_end = os.pipe()
        with open(self.xvfb_log, "wb") as log:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                pass_fds=(write_end,), stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        os.close(write_end)
        # Xvfb writes the number and its line end apart, and ends when the second
        # write finds the pipe closed: read up to the line end before closing.
        display = b""
        deadline = time.monotonic() + START_TIMEOUT
        while not display.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_end, 64) if ready else b""
            if not chunk:
                break
            display += chunk
        os.close(read_end)
        if not display.endswith(b"\n"):
            self.check_display()
            raise AssertionError("Xvfb did not start")
        display = display.decode().strip()
        self.check_display()
        home = os.path.join(self.work, "home")
        os.mkdir(home)
        self.env = dict(os.environ, DISPLAY=":" + display, HOME=home, NO_AT_BRIDGE="1",
                        CHIPBURN_TEST_ANSWERS=self.answers, CHIPBURN_TEST_LOG=self.log)
        # The display number comes before the server takes clients: wait until one is served.
        wait_for("the display to serve clients",
                 lambda: self.check_display() and
                 self.xdotool("getdisplaygeometry", check=False, timeout=START_TIMEOUT) != "",
                 START_TIMEOUT)

    def check_display(self):
        """True while Xvfb runs; its end is an error that shows what it said."""
        if self.xvfb.poll() is None:
            return True
        raise AssertionError(f"Xvfb ended (status {self.xvfb.returncode}):\n{read(self.xvfb_log, 'r')[-3000:]}")

    def start_app(self, answers):
        with open(self.answers, "w") as f:
            f.write("".join(a + "\n" for a in answers))
        self.app = subprocess.Popen([self.program], cwd=os.path.dirname(self.program), env=self.env,
                                    start_new_session=True)
        # "ready WxH+X+Y": where the main window is on the screen.
        self.geometry = self.wait_log("ready", START_TIMEOUT)[0].split()[1]
        # Without a window manager the keyboard follows the pointer.
        self.xdotool("mousemove", "300", "250")

    def xdotool(self, *args, check=True, timeout=STEP_TIMEOUT):
        run = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                             timeout=timeout)
        if check and run.returncode != 0:
            raise AssertionError(f"xdotool {args}: {run.stderr}")
        return run.stdout

    def keys(self, *keys):
        self.xdotool("key", "--delay", KEY_DELAY_MS, *keys)

    def menu(self, position, item):
        """Chooses the item-th enabled item of the position-th menu (from 0)."""
        self.keys("F10", *["Right"] * position, *["Down"] * item, "Return")

    def log_lines(self):
        return read(self.log, "r").splitlines() if os.path.exists(self.log) else []

    def wait_log(self, text, timeout=STEP_TIMEOUT):
        return wait_for(repr(text), lambda: [l for l in self.log_lines() if text in l], timeout)

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", "-crop", self.geometry, "+repage", path], env=self.env, check=True,
                       timeout=STEP_TIMEOUT)

    def stop(self):
        for process in (self.app, self.xvfb):
            if process and process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait(5)


def main():
    program, fixtures, artifacts = sys.argv[1:4]
    golden = {ext: read(os.path.join(fixtures, "golden", "quad" + ext)) for ext in (".bin", ".out", ".res")}
    work = tempfile.mkdtemp(prefix="chipburn-gui-")
    session = Session(program, work, artifacts)
    try:
        registers = os.path.join(work, "rack.txt")
        shutil.copy(os.path.join(fixtures, "quad.txt"), registers)
        out = os.path.join(work, "out")
        session.start_display()
        session.start_app([
            out,                # Generate before any text file was opened
            registers,          # File Open
            out,                # Generate: "out" becomes out.bin
            out + ".bin",       # Import
            out,                # Generate again ...
            "no",               # ... and keep the files it would replace
            "yes",              # Generate after an edit: save first
            out,
            "yes",              # replace out.bin and out.out
        ])

        session.menu(TOOLS_MENU, 1)  # Generate EEprom files
        session.wait_log("message [ERROR] [ PLEASE CHOOSE TEXT FILE ! ]")
        assert not os.path.exists(out + ".bin")

        session.keys("ctrl+o")
        session.wait_log("asked file Open -> " + registers)
        session.menu(CHIP_MENU, 1)  # GT48300(Quad)
        time.sleep(0.5)
        shot = os.path.join(artifacts, "chipburn-main-window.png")
        session.screenshot(shot)

        session.menu(TOOLS_MENU, 1)  # Generate EEprom files
        session.wait_log("message [ EEPROM - WRITER ] [created binary and out files ,binary file size in "
                         "bytes is  52]")
        assert session.wait_log("viewer " + out + ".out")
        assert read(out + ".bin") == golden[".bin"], "image differs from the golden quad image"
        assert read(out + ".out") == golden[".out"], "listing differs from the golden quad listing"

        session.menu(TOOLS_MENU, 2)  # Import Binary file
        session.wait_log("message [ EEPROM - TOOL ] [Data restored from binary file,saved under " + out + ".res]")
        assert session.wait_log("asked file Choose input Bin File")
        assert read(out + ".res") == golden[".res"], "decoded listing differs from the golden one"

        session.menu(TOOLS_MENU, 1)
        session.wait_log("-> no")
        assert read(out + ".bin") == golden[".bin"]

        # The edited text is saved before it is converted.
        session.keys("ctrl+End")
        session.xdotool("type", "--delay", KEY_DELAY_MS, "offset 0300 0x1")
        session.menu(TOOLS_MENU, 1)
        session.wait_log("message [ EEPROM - WRITER ] [created binary and out files ,binary file size in "
                         "bytes is  58]")
        assert session.wait_log("asked question The text has changed")
        assert read(registers).endswith(b"offset\t0200\t0xaBcD\noffset 0300 0x1"), read(registers)
        record = bytes([0x00, 0x03, 0x00, 0x00, 0x01, 0x00])
        assert read(out + ".bin") == golden[".bin"][:-4] + record + golden[".bin"][-4:]

        session.keys("F10", "Up", "Return")  # File, Exit
        status = session.app.wait(STEP_TIMEOUT)
        assert status == 0, f"Chipburn exited with {status}"
        assert not [l for l in session.log_lines() if l.startswith("assert")], session.log_lines()
        size = subprocess.run(["identify", "-format", "%w %h", shot], capture_output=True, text=True,
                              check=True, timeout=STEP_TIMEOUT).stdout.split()
        assert int(size[0]) >= 400 and int(size[1]) >= 300, size
        print("chipburn gui: open, chip mode, generate, import, overwrite question and save-first passed;"
              " screenshot " + shot)
    finally:
        if os.path.exists(session.log):
            print("".join("log: " + l + "\n" for l in session.log_lines()), end="")
        session.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
