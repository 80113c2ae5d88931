"""A test root for the rack programs, inside Linux namespaces.

The rack programs use absolute paths ("/bin/vigild" for the shared areas'
keys, "/dev/console", "/dev/watchdog", "/var/conf/..."), mount, reboot and
drive I/O ports. A RackSandbox gives them a root of their own in fresh
mount, PID, IPC, UTS and network namespaces, so that all of this stays
inside:

- a temporary directory is the root: /usr (read-only) is the host's, /lib,
  /lib64 and /lib32 point into it; /bin, /sbin, /etc, /var/conf, /tmp are
  the test's own; /bin/vigild always exists (the areas' ftok key file),
  the test's programs are bound in at the paths it names;
- /dev/console is a pseudo-terminal whose other side the sandbox reads
  (`console_text()`) and types at (`console_write()`); /dev/ttyS1, the AUX port, is a pseudo-terminal
  whose master `serial_master` is the test's (a UPS simulator's, or keys
  typed for the reader); the sandbox holds the port's side open, raw, so
  the master never sees a hang-up; /dev/watchdog is a plain file (its size counts the
  kicks); /dev/rackio-sim is the simulated I/O board's file, and every
  process inside gets RACKIO_SIM naming it, so the port layer picks the
  simulation (see rack/rackio/rackio.h; a caller's env may unset it with None);
- `partitions` gives the root disk partitions: each "/dev/hdaN" is a
  loop device over a zero-filled image of the size asked for
  (`partition_device()` names it on the host, for e2fsck and debugfs
  after the test), detached when the sandbox closes; /mnt is there to
  mount them on;
- the capabilities for port access, setting the clock and loading modules
  are dropped from every process inside, so nothing reaches the host's
  ports or clock even by mistake; the network namespace starts with a
  lone, down loopback interface.

The namespaces live as long as the sandbox's first process (by default a
small reaper; `init=` makes a program such as vigild the first process).
`run()` and `start()` enter them for further processes. Leaving the `with`
block kills everything inside (killing the first process ends the PID
namespace) and removes the root, as does any end of the scenario, SIGTERM
included (harness.teardown). Every wait is bounded.

Command line, for CTest and shells:
    rack_sandbox.py [--program SRC[:DEST]]... [--file SRC:DEST]...
                    [--timeout S] -- COMMAND [ARG...]
runs COMMAND inside, prints the console's text on standard error and exits
with COMMAND's status.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from harness import teardown  # noqa: E402
from harness.skip import skip_unless_root  # noqa: E402

USR_LINKS = ("lib", "lib64", "lib32", "libx32")
DEVICE_BINDS = ("null", "zero", "random", "urandom")
DROPPED_CAPS = "-sys_rawio,-sys_time,-sys_module"
SETPRIV = "/usr/bin/setpriv"
INNER_PATH = "/sbin:/bin:/usr/sbin:/usr/bin"
# The simulated board's file inside; RACKIO_SIM names it for every process.
BOARD_INSIDE = "/dev/rackio-sim"
# Bounds on the sandbox's start (a hang stops there; a loaded machine may be slow).
READY_TIMEOUT = 120
STOP_TIMEOUT = 10

# The default first process: reaps orphans until it is killed.
REAPER = (
    "import os, time\n"
    "while True:\n"
    "    try:\n"
    "        os.wait()\n"
    "    except ChildProcessError:\n"
    "        time.sleep(0.2)\n"
)


class SandboxError(AssertionError):
    pass


class RackSandbox:
    def __init__(self, programs=None, files=None, hostname="ztk", init=None, partitions=None, init_env=None,
                 prepare=None, image_dir=None, usr_programs=None):
        """programs: {path inside: host file} bound in read-only;
        files: {path inside: bytes or str} written into the root;
        partitions: {"/dev/hdaN": size in MiB} as loop devices;
        init: argv of the first process (default: a small reaper); it
        runs in the root with standard output and error going nowhere,
        with init_env added to its environment;
        prepare: called with the sandbox once the partitions exist and
        before the first process starts (to format them, say);
        image_dir: the caller's directory for the partition images: an
        image already there is used as it stands, and the images stay
        when the sandbox closes (a second sandbox boots from them);
        usr_programs: {path under /usr: host file} bound in over a
        writable layer (in memory) on that directory of the host's /usr."""
        self.programs = dict(programs or {})
        self.files = dict(files or {})
        self.hostname = hostname
        self.init = init
        self.init_env = dict(init_env or {})
        self.prepare = prepare
        self.root = None
        self.init_pid = None
        self._unshare = None
        self._console = bytearray()
        self._console_lock = threading.Lock()
        self._master = self._slave = None
        self.serial_master = self._serial_slave = None
        self._reader = None
        self._started = []
        self.partitions = dict(partitions or {})
        self._loops = {}
        self._images = None
        self.image_dir = image_dir
        self.usr_programs = dict(usr_programs or {})

    # Paths ------------------------------------------------------------
    def path(self, inside):
        """The host path of a path inside the root."""
        return os.path.join(self.root, inside.lstrip("/"))

    def partition_device(self, inside):
        """The host's loop device behind a partition."""
        return self._loops[inside]

    @property
    def board_path(self):
        return self.path(BOARD_INSIDE)

    # Life cycle -------------------------------------------------------
    def __enter__(self):
        self.start_namespaces()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start_namespaces(self):
        teardown.register(self.close)
        self.root = tempfile.mkdtemp(prefix="racksandbox-")
        try:
            self._build_root()
            self._open_console()
            if self.prepare:
                self.prepare(self)
            self._spawn_init()
        except BaseException:
            self.close()
            raise

    def _build_root(self):
        for directory in ("bin", "sbin", "etc", "dev/pts", "proc", "sys", "tmp", "usr",
                          "var/conf", "var/run", "initbd", "mnt"):
            os.makedirs(self.path(directory), exist_ok=True)
        os.chmod(self.path("tmp"), 0o1777)
        for link in USR_LINKS:
            if os.path.exists("/usr/" + link):
                os.symlink("usr/" + link, self.path(link))
        os.symlink("/usr/bin/dash", self.path("/bin/sh"))
        os.symlink("pts/ptmx", self.path("/dev/ptmx"))
        for name in DEVICE_BINDS + ("console", "ttyS1"):
            open(self.path("/dev/" + name), "wb").close()
        open(self.path("/dev/watchdog"), "wb").close()
        open(self.board_path, "wb").close()
        if os.path.exists("/etc/ld.so.cache"):
            shutil.copy("/etc/ld.so.cache", self.path("/etc/ld.so.cache"))
        self._write("/etc/passwd", "root:x:0:0:root:/:/bin/sh\n")
        self._write("/etc/group", "root:x:0:\n")
        self._write("/etc/hostname", self.hostname + "\n")
        if "/bin/vigild" not in self.programs and "/bin/vigild" not in self.files:
            open(self.path("/bin/vigild"), "wb").close()
        for inside, content in self.files.items():
            self._write(inside, content)
        for inside in self.programs:
            os.makedirs(os.path.dirname(self.path(inside)), exist_ok=True)
            open(self.path(inside), "wb").close()
        self._attach_partitions()

    def _attach_partitions(self):
        if not self.partitions:
            return
        if self.image_dir:
            directory = self.image_dir
        else:
            self._images = directory = tempfile.mkdtemp(prefix="rackdisk-")
        for inside, size_mib in self.partitions.items():
            image = os.path.join(directory, os.path.basename(inside))
            if not os.path.exists(image):
                with open(image, "wb") as f:
                    f.truncate(size_mib << 20)
            device = subprocess.run(["losetup", "--find", "--show", image], check=True, capture_output=True,
                                    text=True, timeout=STOP_TIMEOUT).stdout.strip()
            self._loops[inside] = device
            open(self.path(inside), "wb").close()

    def _write(self, inside, content):
        os.makedirs(os.path.dirname(self.path(inside)), exist_ok=True)
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(self.path(inside), mode) as f:
            f.write(content)

    def _open_console(self):
        self._master, self._slave = os.openpty()
        tty.setraw(self._slave)
        self.console_device = os.ttyname(self._slave)
        self._reader = threading.Thread(target=self._read_console, daemon=True)
        self._reader.start()
        self.serial_master, self._serial_slave = os.openpty()
        tty.setraw(self._serial_slave)
        self.serial_device = os.ttyname(self._serial_slave)

    def _read_console(self):
        while True:
            try:
                data = os.read(self._master, 4096)
            except OSError:
                return
            if not data:
                return
            with self._console_lock:
                self._console += data

    def _setup_script(self):
        root = self.root
        lines = [
            "set -e",
            f"mount --rbind /usr '{root}/usr'",
            f"mount -o remount,bind,ro '{root}/usr'",
            f"mount --bind '{self.console_device}' '{root}/dev/console'",
            f"mount --bind '{self.serial_device}' '{root}/dev/ttyS1'",
            f"mount -t proc proc '{root}/proc'",
            f"mount -t devpts -o newinstance,ptmxmode=0666 devpts '{root}/dev/pts'",
            f"mount -t sysfs sysfs '{root}/sys' || true",
            f"hostname '{self.hostname}'",
        ]
        for name in DEVICE_BINDS:
            lines.append(f"mount --bind /dev/{name} '{root}/dev/{name}'")
        for inside, source in self.programs.items():
            lines.append(f"mount --bind '{os.path.abspath(source)}' '{self.path(inside)}'")
        lines += self._usr_overlay_lines()
        for inside, device in self._loops.items():
            lines.append(f"mount --bind '{device}' '{self.path(inside)}'")
        init = self.init or ["/usr/bin/python3", "-c", REAPER]
        lines.append("echo ready")
        lines.append("exec chroot '%s' %s </dev/null >/dev/null 2>&1"
                     % (root, " ".join(_quote(a) for a in self._inner(init))))
        return "\n".join(lines)

    def _usr_overlay_lines(self):
        """Overlays each /usr directory that usr_programs names (upper
        layer on a tmpfs of the sandbox's own), then binds the programs."""
        if not self.usr_programs:
            return []
        layers = self.path("/tmp/.usr-layers")
        lines = [f"mkdir -p '{layers}'", f"mount -t tmpfs usrlayers '{layers}'"]
        for number, directory in enumerate(sorted({os.path.dirname(p) for p in self.usr_programs})):
            upper, work = f"{layers}/{number}/upper", f"{layers}/{number}/work"
            lines += [f"mkdir -p '{upper}' '{work}'",
                      f"mount -t overlay overlay -o lowerdir='{self.path(directory)}',upperdir='{upper}',"
                      f"workdir='{work}' '{self.path(directory)}'"]
        for inside, source in self.usr_programs.items():
            lines += [f"touch '{self.path(inside)}'",
                      f"mount --bind '{os.path.abspath(source)}' '{self.path(inside)}'"]
        return lines

    def _inner(self, argv):
        return [SETPRIV, f"--bounding-set={DROPPED_CAPS}", "--"] + list(argv)

    def _spawn_init(self):
        self._unshare = subprocess.Popen(
            ["unshare", "--mount", "--pid", "--ipc", "--uts", "--net", "--fork",
             "--kill-child", "--propagation", "private", "/bin/sh", "-c", self._setup_script()],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=self._environment(self.init_env), start_new_session=True)
        line = _read_line(self._unshare.stdout, READY_TIMEOUT)
        if line is None:
            raise SandboxError("sandbox did not start: %s" % self._unshare.stderr.read1(4096).decode(errors="replace")
                               if self._unshare.poll() is not None else "sandbox did not start in time")
        children = _children(self._unshare.pid)
        if len(children) != 1:
            raise SandboxError("sandbox first process not found")
        self.init_pid = children[0]
        # Ready once the first process has entered the root.
        deadline = time.monotonic() + READY_TIMEOUT
        while not _has_root(self.init_pid, self.root):
            if time.monotonic() > deadline or self._unshare.poll() is not None:
                raise SandboxError("sandbox first process never entered the root")
            time.sleep(0.01)

    def _environment(self, extra):
        env = {"PATH": INNER_PATH, "HOME": "/", "TERM": os.environ.get("TERM", "dumb"), "RACKIO_SIM": BOARD_INSIDE}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        env.update(extra)
        return {name: value for name, value in env.items() if value is not None}

    def inside_argv(self, argv):
        """The host command line that runs argv inside (for terminal drivers
        such as pexpect and tmux, which start the process themselves)."""
        return self._enter(argv)

    def environment(self, extra=None):
        """The environment that processes inside get."""
        return self._environment(extra or {})

    def _enter(self, argv):
        return ["nsenter", "--target", str(self.init_pid), "--mount", "--uts", "--ipc", "--net",
                "--pid", "--root", "--wd"] + self._inner(argv)

    # Processes inside -------------------------------------------------
    def run(self, argv, timeout=60, env=None, input=None):
        """Runs argv inside and waits for it (bounded)."""
        process = subprocess.Popen(self._enter(argv), env=self._environment(env or {}),
                                   stdin=subprocess.PIPE if input is not None else subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True)
        try:
            out, err = process.communicate(input=input, timeout=timeout)
        except subprocess.TimeoutExpired:
            _kill_group(process)
            out, err = process.communicate(timeout=STOP_TIMEOUT)
            raise SandboxError(f"{argv} did not end within {timeout} s:\n{err.decode(errors='replace')}")
        return subprocess.CompletedProcess(argv, process.returncode, out, err)

    def start(self, argv, env=None, **popen_args):
        """Starts argv inside; the sandbox ends it when it closes."""
        popen_args.setdefault("stdin", subprocess.DEVNULL)
        process = subprocess.Popen(self._enter(argv), env=self._environment(env or {}),
                                   start_new_session=True, **popen_args)
        self._started.append(process)
        return process

    def holds(self, host_pid):
        """Whether the process `host_pid` (a host id) runs in this sandbox's root."""
        return _has_root(host_pid, self.root)

    def console_text(self):
        with self._console_lock:
            return self._console.decode(errors="replace")

    def console_write(self, data):
        """Types `data` (bytes) at /dev/console."""
        os.write(self._master, data)

    def wait_console(self, text, timeout=READY_TIMEOUT):
        """Waits (bounded) until the console has shown `text`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.console_text():
                return
            time.sleep(0.05)
        raise SandboxError(f"console never showed {text!r}; it showed:\n{self.console_text()}")

    def watchdog_kicks(self):
        return os.path.getsize(self.path("/dev/watchdog"))

    # Clean-up ---------------------------------------------------------
    def close(self):
        teardown.unregister(self.close)
        for process in self._started:
            _kill_group(process)
        if self.init_pid:
            try:
                os.kill(self.init_pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self._unshare:
            _kill_group(self._unshare)
            self._unshare = None
        for process in self._started:
            try:
                process.wait(timeout=STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                pass
        self._started = []
        for fd in (self._slave, self._master, self._serial_slave, self.serial_master):
            if fd is not None:
                os.close(fd)
        self._slave = self._master = None
        self._serial_slave = self.serial_master = None
        if self._reader:
            self._reader.join(timeout=STOP_TIMEOUT)
        self._detach_partitions()
        if self.root:
            self._remove_root()

    def _detach_partitions(self):
        for device in self._loops.values():
            subprocess.run(["losetup", "--detach", device], capture_output=True, timeout=STOP_TIMEOUT)
        self._loops = {}
        if self._images:
            shutil.rmtree(self._images, ignore_errors=True)
            self._images = None

    def _remove_root(self):
        # The binds lived only in the sandbox's mount namespace; refuse to
        # delete anything that still looks like a mounted host tree.
        usr = self.path("/usr")
        if os.path.ismount(usr) or (os.path.isdir(usr) and os.listdir(usr)):
            raise SandboxError(f"{usr} still mounted; not removing {self.root}")
        shutil.rmtree(self.root, ignore_errors=True)
        self.root = None


STAND_IN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rack_root")


def stand_in_programs(lilo_recorder):
    """The platform programs the rack daemon runs by path, as the test
    root's stand-ins: /sbin/chroot, /sbin/mke2fs (standard input
    /dev/null: Debian's asks for confirmation on a terminal) and /sbin/lilo,
    the built rack_root/lilo_recorder.cpp, which records its arguments in
    /var/run/lilo.argv."""
    programs = {"/sbin/" + name: os.path.join(STAND_IN_DIR, "sbin", name) for name in ("chroot", "mke2fs")}
    programs["/sbin/lilo"] = lilo_recorder
    return programs


def format_ext2(sandbox, partitions, timeout=60):
    """Gives the sandbox's partitions (their names inside) empty ext2 file systems."""
    for partition in partitions:
        subprocess.run(["mke2fs", "-q", "-F", sandbox.partition_device(partition)], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)


def _quote(argument):
    return "'" + argument.replace("'", "'\\''") + "'"


def _read_line(stream, timeout):
    """One line from a pipe, or None after `timeout` seconds or at its end."""
    result = []

    def read():
        result.append(stream.readline())

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    reader.join(timeout)
    if not result or not result[0]:
        return None
    return result[0].decode(errors="replace").strip()


def _children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def _has_root(pid, root):
    """Whether the process's root directory is `root`. Compared as a file, not
    as a path: the path the kernel shows for another mount namespace's root
    is not ours when this process runs in a chroot."""
    try:
        theirs = os.stat(f"/proc/{pid}/root")
    except OSError:
        return False
    ours = os.stat(root)
    return (theirs.st_dev, theirs.st_ino) == (ours.st_dev, ours.st_ino)


def _kill_group(process):
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
    try:
        process.wait(timeout=STOP_TIMEOUT)
    except subprocess.TimeoutExpired:
        pass


def main():
    skip_unless_root("the rack test root")
    parser = argparse.ArgumentParser(description="Run a command in a rack unit test root.")
    parser.add_argument("--program", action="append", default=[], metavar="SRC[:DEST]",
                        help="bind a host file in (default DEST: /bin/NAME)")
    parser.add_argument("--file", action="append", default=[], metavar="SRC:DEST",
                        help="copy a host file into the root")
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    programs = {}
    for mapping in args.program:
        source, _, dest = mapping.partition(":")
        programs[dest or "/bin/" + os.path.basename(source)] = source
    files = {}
    for mapping in args.file:
        source, _, dest = mapping.partition(":")
        with open(source, "rb") as f:
            files[dest] = f.read()
    with RackSandbox(programs=programs, files=files) as sandbox:
        result = sandbox.run(command, timeout=args.timeout)
        sys.stdout.buffer.write(result.stdout)
        sys.stderr.buffer.write(result.stderr)
        sys.stderr.write("--- console ---\n" + sandbox.console_text() + "\n")
        return result.returncode


if __name__ == "__main__":
    sys.exit(main())
