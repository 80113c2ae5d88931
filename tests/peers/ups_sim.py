"""A UPS on a serial line, for tests: the APC SmartUPS and NetPro protocols.

The simulator sits on the master side of a pseudo-terminal and answers what
arrives on it:
- NetPro: a command starting with "v" and ending in "?\\r" is answered with
  the command (its echo) followed by the configured value and "\\r\\n";
  an unknown command gets the echo and "?".
- APC: a single character is answered with the configured value and "\\r\\n",
  "NA" when none is configured.

Values come from a small config file of `KEY = VALUE` lines under the
sections [apc] and [netpro]; keys are command texts as sent on the line
("B", "vBU", "vI1f"), and APC's control characters are written ^A. Lines
starting with '#' are comments.

Knobs, for fault tests (attributes, or `KNOB` lines on the program's
standard input):
- silent: answer nothing;
- refuse: NetPro answers carry "?";
- long_answer N: every answer is N bytes long;
- endless: an answer never ends (bytes keep coming until the next query);
- hold: answers are held back until release() ("release" on stdin) writes
  them, so a test decides when a late answer arrives;
- stray(bytes): writes the bytes, unasked.
release() and stray() have written their bytes when they return.

Every query received is appended to `queries` and, with a log file, written
to it one per line (Python repr).

Command line (the program prints "ready PATH" once it serves, PATH being
the terminal its client opens):
    ups_sim.py --config FILE [--master-fd N] [--log FILE]
With --master-fd it serves an inherited pseudo-terminal master (for example
RackSandbox's `serial_master`), otherwise it opens a pseudo-terminal of its
own. Standard input takes "silent on|off", "refuse on|off", "long N|off",
"endless on|off", "hold on|off", "release", "stray TEXT" (with \\r and \\n
escapes) and "quit"; each line is acknowledged with "ok".
"""

import argparse
import os
import select
import sys
import threading
import tty

NETPRO_PREFIX = b"v"
NETPRO_END = b"?\r"
COMMAND_LIMIT = 16
ENDLESS_CHUNK = b"0123456789" * 8


def load_config(path):
    """{"apc": {command: value}, "netpro": {command: value}} from a config file."""
    config = {"apc": {}, "netpro": {}}
    section = None
    with open(path, encoding="latin-1") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line.startswith("[") and line.rstrip().endswith("]"):
                section = line.strip()[1:-1]
                if section not in config:
                    raise ValueError(f"{path}:{number}: unknown section {section}")
                continue
            key, sep, value = line.partition("=")
            if not sep or section is None:
                raise ValueError(f"{path}:{number}: expected KEY = VALUE in a section")
            key = key.strip()
            if len(key) == 2 and key[0] == "^":
                key = chr(ord(key[1].upper()) - 64)
            config[section][key] = value.strip()
    return config


class UpsSimulator:
    def __init__(self, config, master_fd=None, log_path=None):
        """config: a path or the dict load_config returns; master_fd: the
        pseudo-terminal master to serve (default: a new pair)."""
        self.config = load_config(config) if isinstance(config, str) else config
        self.silent = False
        self.refuse = False
        self.long_answer = None
        self.endless = False
        self.hold = False
        self.queries = []
        self._held = []
        self._pending = bytearray()
        self._endless_active = False
        self._lock = threading.Lock()
        self._log = open(log_path, "a") if log_path else None
        self._own_slave = None
        if master_fd is None:
            master_fd, self._own_slave = os.openpty()
            tty.setraw(self._own_slave)
            self.slave_path = os.ttyname(self._own_slave)
        else:
            self.slave_path = None
        self.master = master_fd
        self._wake_read, self._wake_write = os.pipe()
        self._stopping = False
        self._thread = None
        self._query_seen = threading.Condition(self._lock)

    # Control ----------------------------------------------------------
    def start(self):
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stopping = True
        os.write(self._wake_write, b"x")
        if self._thread:
            self._thread.join(timeout=5)
        for fd in (self._wake_read, self._wake_write, self._own_slave):
            if fd is not None:
                os.close(fd)
        if self._own_slave is not None:
            os.close(self.master)
        if self._log:
            self._log.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    def stray(self, data):
        """Writes bytes unasked, before it returns."""
        self._write_now(data)

    def release(self):
        """Writes the answers held back while `hold` was on, before it returns."""
        with self._lock:
            held = b"".join(self._held)
            self._held = []
        self._write_now(held)

    def _write_now(self, data):
        while data:
            select.select([], [self.master], [], 1.0)
            try:
                data = data[os.write(self.master, data):]
            except BlockingIOError:
                pass

    def wait_queries(self, count, timeout=10):
        """Waits (bounded) until `count` queries have arrived; the queries."""
        with self._query_seen:
            self._query_seen.wait_for(lambda: len(self.queries) >= count, timeout)
            return list(self.queries)

    # Answers ----------------------------------------------------------
    def answer(self, command):
        """The bytes that answer one command (text as received)."""
        if command.startswith(NETPRO_PREFIX.decode()) and command.endswith(NETPRO_END.decode()):
            name = command[:-len(NETPRO_END)]
            value = self.config["netpro"].get(name)
            text = name + ("?" if value is None or self.refuse else value)
        else:
            text = self.config["apc"].get(command, "NA")
        data = text.encode("latin-1")
        if self.long_answer is not None:
            data = (data + ENDLESS_CHUNK * (self.long_answer // len(ENDLESS_CHUNK) + 1))[:self.long_answer]
            return data
        return data + b"\r\n"

    def _commands(self, received):
        """Splits what arrived into commands; an unfinished NetPro command
        stays in the buffer."""
        commands = []
        while received:
            if received[:1] == NETPRO_PREFIX:
                end = received.find(NETPRO_END)
                if end < 0:
                    if len(received) > COMMAND_LIMIT:
                        commands.append(bytes(received))
                        received.clear()
                    break
                commands.append(bytes(received[:end + len(NETPRO_END)]))
                del received[:end + len(NETPRO_END)]
            else:
                commands.append(bytes(received[:1]))
                del received[:1]
        return commands

    def _take(self, command):
        text = command.decode("latin-1")
        with self._lock:
            self.queries.append(text)
            self._query_seen.notify_all()
            self._endless_active = False
            if self._log:
                self._log.write(repr(text) + "\n")
                self._log.flush()
            if self.silent:
                return
            if self.endless:
                self._endless_active = True
                return
            data = self.answer(text)
            if self.hold:
                self._held.append(data)
            else:
                self._pending += data

    def _serve(self):
        received = bytearray()
        os.set_blocking(self.master, False)
        while not self._stopping:
            with self._lock:
                want_write = bool(self._pending) or self._endless_active
            writers = [self.master] if want_write else []
            try:
                readable, writable, _ = select.select([self.master, self._wake_read], writers, [], 1.0)
            except OSError:
                return
            if self._wake_read in readable:
                os.read(self._wake_read, 64)
            if self.master in readable:
                try:
                    data = os.read(self.master, 256)
                except BlockingIOError:
                    data = b""
                except OSError:
                    data = b""
                if data:
                    received += data
                    for command in self._commands(received):
                        self._take(command)
            if self.master in writable:
                with self._lock:
                    if not self._pending and self._endless_active:
                        self._pending += ENDLESS_CHUNK
                    chunk = bytes(self._pending[:256])
                try:
                    written = os.write(self.master, chunk)
                except BlockingIOError:
                    written = 0
                with self._lock:
                    del self._pending[:written]


def _unescape(text):
    return text.replace("\\r", "\r").replace("\\n", "\n").encode("latin-1")


def _control(simulator, line):
    words = line.split(None, 1)
    if not words:
        return True
    name, value = words[0], (words[1] if len(words) > 1 else "")
    if name in ("silent", "refuse", "endless", "hold"):
        setattr(simulator, name, value == "on")
        if name == "hold" and value != "on":
            simulator.release()
    elif name == "long":
        simulator.long_answer = None if value == "off" else int(value)
    elif name == "release":
        simulator.release()
    elif name == "stray":
        simulator.stray(_unescape(value))
    elif name == "quit":
        return False
    else:
        print("error unknown knob " + name, flush=True)
        return True
    print("ok", flush=True)
    return True


def main():
    parser = argparse.ArgumentParser(description="A UPS (APC SmartUPS, NetPro) on a pseudo-terminal.")
    parser.add_argument("--config", required=True)
    parser.add_argument("--master-fd", type=int)
    parser.add_argument("--log")
    args = parser.parse_args()
    with UpsSimulator(args.config, args.master_fd, args.log) as simulator:
        print("ready " + (simulator.slave_path or "inherited"), flush=True)
        for line in sys.stdin:
            if not _control(simulator, line.strip()):
                break
    return 0


if __name__ == "__main__":
    sys.exit(main())
