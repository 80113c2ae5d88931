"""The rack test root keeps the programs inside: console, key file, ports,
IPC, network, processes; and racksim sees the board from outside."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.rack_sandbox import RackSandbox  # noqa: E402
from harness.skip import skip_unless_root  # noqa: E402

RACKSIM = os.environ["RACKSIM"]
# A rack program that logs through log_console at start (the areas' test program).
AREAS_TEST = os.environ.get("RACK_AREAS_TEST")
TMUX_WAIT = 60


class RackSandboxTest(unittest.TestCase):
    def test_programs_stay_inside(self):
        with RackSandbox(programs={"/bin/racksim": RACKSIM}) as sandbox:
            root = sandbox.root
            sandbox.run(["/bin/sh", "-c", r"printf '\rvigild: hello\r\n' > /dev/console"])
            sandbox.wait_console("\rvigild: hello\r\n")

            check = sandbox.run(["/bin/sh", "-c",
                                 "test -e /bin/vigild && hostname && ip -o link | wc -l "
                                 "&& tail -n +2 /proc/sysvipc/shm | wc -l && cat /proc/1/cmdline"])
            self.assertEqual(check.returncode, 0, check.stderr)
            lines = check.stdout.decode().split("\n")
            self.assertEqual(lines[0], "ztk")
            self.assertEqual(lines[1], "1", "only the loopback interface")
            self.assertEqual(lines[2], "0", "a fresh IPC namespace")
            self.assertIn("python3", lines[3], "the sandbox's own first process")

            ports = sandbox.run(["/usr/bin/python3", "-c",
                                 "import ctypes; print(ctypes.CDLL(None).ioperm(0x1b0, 10, 1))"])
            self.assertEqual(ports.stdout.decode().strip(), "-1", "no port access inside")

            sandbox.run(["/bin/sh", "-c", r"printf '\0' > /dev/watchdog"])
            self.assertEqual(sandbox.watchdog_kicks(), 1)

            set_input = sandbox.run(["/bin/racksim", "--input", "3=1"])
            self.assertEqual(set_input.returncode, 0, set_input.stderr)
            view = subprocess.run([RACKSIM, "--board", sandbox.board_path, "--once"],
                                  capture_output=True, timeout=60, check=True)
            self.assertIn(b"inputs 00100000", view.stdout)

            sleeper = sandbox.start(["/bin/sh", "-c", "exec sleep 300"])
            time.sleep(0.2)
            self.assertIsNone(sleeper.poll())
        self.assertFalse(os.path.exists(root))
        self.assertIsNotNone(sleeper.poll(), "processes inside end with the sandbox")

    def test_program_as_first_process(self):
        first = ["/bin/sh", "-c", r"printf '\rvigild: pid %s\r\n' $$ > /dev/console; exec sleep 300"]
        with RackSandbox(init=first) as sandbox:
            sandbox.wait_console("\rvigild: pid 1\r\n")
            result = sandbox.run(["/bin/sh", "-c", "tr '\\0' ' ' < /proc/1/cmdline"])
            self.assertEqual(result.stdout.decode().strip(), "sleep 300")

    @unittest.skipUnless(AREAS_TEST, "RACK_AREAS_TEST not given")
    def test_log_console_reaches_the_sandbox_console(self):
        with RackSandbox(programs={"/bin/areas_test": AREAS_TEST}) as sandbox:
            result = sandbox.run(["/bin/areas_test", "--gtest_filter=*CalibrationFileIsCreatedOnFirstStart*"])
            self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))
            sandbox.wait_console("\rvigild: File /var/conf/mains.cal not found!\n\r\n"
                                 "\rvigild: Trying to create file\r\n")
            self.assertEqual(os.path.getsize(sandbox.path("/var/conf/mains.cal")), 148)

    def test_racksim_interactive(self):
        with RackSandbox() as sandbox:
            session = "racksim-%d" % os.getpid()
            subprocess.run(["tmux", "new-session", "-d", "-s", session, "-x", "90", "-y", "20",
                            RACKSIM, "--board", sandbox.board_path], check=True, timeout=60)
            try:
                self.wait_pane(session, "inputs 00000000")
                subprocess.run(["tmux", "send-keys", "-t", session, "5"], check=True, timeout=60)
                self.wait_pane(session, "inputs 00001000")
                subprocess.run(["tmux", "send-keys", "-t", session, "q"], check=True, timeout=60)
            finally:
                subprocess.run(["tmux", "kill-session", "-t", session], capture_output=True, timeout=60)

    def wait_pane(self, session, text):
        deadline = time.monotonic() + TMUX_WAIT
        pane = ""
        while time.monotonic() < deadline:
            pane = subprocess.run(["tmux", "capture-pane", "-p", "-t", session], capture_output=True,
                                  timeout=60).stdout.decode()
            if text in pane:
                return
            time.sleep(0.1)
        self.fail(f"racksim never showed {text!r}:\n{pane}")


if __name__ == "__main__":
    skip_unless_root("the rack test root")
    unittest.main()
