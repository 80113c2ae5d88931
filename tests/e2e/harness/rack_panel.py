"""The front panel of a rack test root, seen and pressed through `racksim`
on the root's simulated board (--lcd, --cursor, --press). Every wait is
bounded."""

import os
import subprocess
import time

WAIT = 60
# A press lasts longer than the panel's longest redraw (about 90 ms of
# LCD writes) and the pause after it lets the panel see the release.
HOLD_MS = 150
MESSAGE_HOLD_MS = 500
RELEASE_PAUSE = 0.25
KEYS = {"s": "select", "m": "menu", "n": "next", "p": "previous"}


class FrontPanel:
    def __init__(self, sandbox, racksim=None):
        self.racksim = racksim or os.environ["RACKSIM"]
        self.board = sandbox.board_path

    def _racksim(self, *args):
        result = subprocess.run([self.racksim, "--board", self.board] + list(args), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=WAIT, check=True)
        return result.stdout.decode("utf-8")

    def lcd(self):
        """The 16 characters shown (the degree sign as "°")."""
        return self._racksim("--lcd").rstrip("\n")

    def cursor(self):
        """(position, cursor on, blink on)."""
        words = self._racksim("--cursor").split()
        return int(words[1]), words[3] == "1", words[5] == "1"

    def press(self, keys, hold_ms=HOLD_MS):
        """Presses keys one after the other: s select, m menu, n next, p
        previous. While messages show, the panel reads the keys about every
        200 ms: hold them longer then."""
        for key in keys:
            self._racksim("--hold", str(hold_ms), "--press", KEYS[key])
            time.sleep(hold_ms / 1000 + RELEASE_PAUSE)

    def wait_lcd(self, check, what, timeout=WAIT):
        """Waits until check(text) holds (or text == check for a string)."""
        test = check if callable(check) else (lambda text: text == check)
        deadline = time.monotonic() + timeout
        while True:
            text = self.lcd()
            if test(text):
                return text
            if time.monotonic() > deadline:
                raise AssertionError("the panel never showed %s; it shows %r" % (what, text))
            time.sleep(0.05)

    def counters(self, sandbox):
        """The board's writes to 0x1B0, pulses, writes while the reset line
        was low, and the line (panel_port_stress counters)."""
        words = sandbox.run(["/bin/panel_port_stress", "counters"], timeout=WAIT).stdout.decode().split()
        return {words[i]: int(words[i + 1]) for i in range(0, len(words), 2)}


def edit_keys(current, target):
    """The keys that turn the address editor's digits `current` into
    `target` (both "ddd.ddd.ddd.ddd", the cursor on the first digit) and
    select OK."""
    keys = ""
    position = 0
    for index, (have, want) in enumerate(zip(current, target)):
        if have == "." or have == want:
            continue
        moves = sum(1 for c in current[position:index] if c != ".") if index > position else 0
        keys += "n" * moves + "s"
        difference = int(want) - int(have)
        keys += ("n" * difference if difference > 0 else "p" * -difference) + "s"
        position = index
    moves = sum(1 for c in current[position:] if c != ".")   # to the first confirm field
    return keys + "n" * moves + "s"
