"""vigild as the first process of the rack test root: it checks the loop
partitions, formats a blank configuration partition, creates the areas,
starts its children, saves the configuration on SIGHUP, restarts a killed
console, and on SIGPWR signals the console and lcdmenu stand-ins, unmounts
and restarts (which ends the namespace's first process by SIGHUP)."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.rack_sandbox import RackSandbox, STAND_IN_DIR  # noqa: E402
from harness import waits  # noqa: E402

VIGILD = os.environ["VIGILD"]
# A second process that changes the configuration as a client does.
SNMP_HARNESS = os.environ["SNMP_HARNESS"]
CONFIG_DEFAULT = os.environ["VIGILD_CONFIG_DEFAULT"]
# A second process that asks for transfers through the status area.
TRANSFER_DRIVER = os.environ["TRANSFER_DRIVER"]
STATE_DONE = 4
TELNETD = os.path.join(STAND_IN_DIR, "usr", "sbin", "in.telnetd")
WAIT = 60
PARTITION_MIB = 4
CHILD_LOG = "/var/run/children.log"


def programs(wait_for_eth0=False, real_aux=False, checker=True):
    """The test root's programs; with wait_for_eth0, /bin/vigild waits for
    the test's eth0 before it becomes vigild (still the first process);
    with real_aux, /bin/aux is the aux program with the reader stand-in;
    without checker, there is no /sbin/fsck.ext2."""
    standin = os.path.join(STAND_IN_DIR, "bin", "child_standin")
    sbin = os.path.join(STAND_IN_DIR, "sbin")
    vigild = {"/bin/vigild": VIGILD}
    if wait_for_eth0:
        vigild = {"/bin/vigild": os.path.join(STAND_IN_DIR, "bin", "vigild_after_eth0"), "/bin/vigild.bin": VIGILD}
    aux = {"/bin/aux": os.environ["AUX"], "/bin/reader": os.environ["READER"]} if real_aux else {"/bin/aux": standin}
    fsck = {"/sbin/fsck.ext2": os.path.join(sbin, "fsck.ext2")} if checker else {}
    return {
        **vigild,
        **aux,
        **fsck,
        "/bin/console": standin,
        "/bin/lcdmenu": standin,
        "/sbin/mke2fs": os.path.join(sbin, "mke2fs"),
        "/sbin/at-prog": os.path.join(sbin, "at-prog"),
        "/sbin/ifconfig": "/usr/sbin/ifconfig",
        "/sbin/route": "/usr/sbin/route",
        "/bin/snmp_harness": SNMP_HARNESS,
        "/bin/transfer_driver": TRANSFER_DRIVER,
    }


def format_system_partitions(sandbox):
    for partition in ("/dev/hda1", "/dev/hda2"):
        subprocess.run(["mke2fs", "-q", "-F", sandbox.partition_device(partition)], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT)


def wait_for(what, check, timeout=WAIT, shown=lambda: ""):
    return waits.wait_for(what, check, timeout, shown)


class RackRoot(unittest.TestCase):
    """A test root with vigild as its first process."""
    wait_for_eth0 = False
    real_aux = False
    checker = True
    telnetd = False
    extra_config = ""

    def setUp(self):
        self.sandbox = self.boot()

    def boot(self, image_dir=None):
        """Starts a test root with vigild; with image_dir, over the partition
        images kept there (formatting hda1 and hda2 only when new)."""
        with open(CONFIG_DEFAULT) as f:
            config_default = f.read() + self.extra_config
        kept = image_dir and os.path.exists(os.path.join(image_dir, "hda1"))
        sandbox = RackSandbox(
            programs=programs(self.wait_for_eth0, self.real_aux, self.checker), files={"/etc/config.default": config_default},
            partitions={"/dev/hda1": PARTITION_MIB, "/dev/hda2": PARTITION_MIB, "/dev/hda3": PARTITION_MIB,
                        "/dev/ram1": PARTITION_MIB},
            init=["/bin/vigild"], init_env={"RACKIO_ROOT_DEVICE": "3:1"},
            prepare=None if kept else format_system_partitions, image_dir=image_dir,
            usr_programs={"/usr/sbin/in.telnetd": TELNETD} if self.telnetd else None)
        sandbox.start_namespaces()
        self.addCleanup(sandbox.close)
        return sandbox

    def children_log(self):
        try:
            with open(self.sandbox.path(CHILD_LOG)) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def inside(self, *argv):
        result = self.sandbox.run(list(argv), timeout=WAIT)
        return result.stdout.decode(errors="replace")

    def started(self, name):
        return re.findall(rf"^{name} start (\d+) SigIgn:([0-9a-f]+)$", self.children_log(), re.M)

    def console_text(self):
        return self.sandbox.console_text()


class VigildBoot(RackRoot):
    def test_boot_save_supervise_and_power_down(self):
        sandbox = self.sandbox
        sandbox.wait_console(" We're trying to format device", WAIT)
        wait_for("the console stand-in", lambda: self.started("console"))
        wait_for("lcdmenu and aux", lambda: self.started("lcdmenu") and self.started("aux"))
        console = self.console_text()
        self.assertIn("checking partition 1", console)
        self.assertLess(console.index("checking partition 2"), console.index("checking config memory"))
        log = self.children_log()
        self.assertLess(log.index("at-prog"), log.index("console start"))
        self.assertLess(log.index("console start"), log.index("lcdmenu start"))

        # The children inherit every ignored signal but those with handlers.
        ignored = int(self.started("console")[0][1], 16)
        handled = {signal.SIGALRM, signal.SIGINT, signal.SIGWINCH, signal.SIGTSTP, signal.SIGHUP, signal.SIGCONT,
                   signal.SIGSEGV, signal.SIGCHLD, signal.SIGPWR, signal.SIGKILL, signal.SIGSTOP}
        for number in range(1, 32):
            self.assertEqual(bool(ignored & (1 << (number - 1))), number not in handled, f"signal {number}")

        areas = self.inside("ipcs", "-m")
        self.assertRegex(areas, r"\s600\s+9876\s")
        self.assertRegex(areas, r"\s600\s+1764\s")

        # The first SIGHUP pass saves though nothing changed.
        self.assertNotIn("config", self.inside("ls", "/var/conf").split())
        os.kill(sandbox.init_pid, signal.SIGHUP)
        wait_for("the saved configuration", lambda: "config" in self.inside("ls", "/var/conf").split())
        saved = self.inside("sh", "-c", "zcat /var/conf/config")
        self.assertIn("[ETHERNET]", saved)

        # SIGTSTP holds the passes: a second process's change (lock, write,
        # counter, SIGHUP) is saved only after SIGCONT.
        os.kill(sandbox.init_pid, signal.SIGTSTP)
        changed = self.sandbox.run(["/bin/snmp_harness", "config", "name=held-change"], timeout=WAIT)
        self.assertEqual(changed.returncode, 0, changed.stderr)
        time.sleep(2)
        self.assertNotIn("NAME=held-change", self.inside("sh", "-c", "zcat /var/conf/config"))
        os.kill(sandbox.init_pid, signal.SIGCONT)
        wait_for("the change saved", lambda: "NAME=held-change" in self.inside("sh", "-c", "zcat /var/conf/config"))

        # A killed console is started again.
        first_console = self.started("console")[0][0]
        self.inside("kill", "-KILL", first_console)
        wait_for("a second console", lambda: len(self.started("console")) == 2)

        # Power-down: five SIGPWR each to console and lcdmenu, none to aux;
        # the restart ends the first process.
        os.kill(sandbox.init_pid, signal.SIGPWR)
        wait_for("the first process to end", lambda: not os.path.exists(f"/proc/{sandbox.init_pid}"))
        log = self.children_log()
        self.assertEqual(log.count("console SIGPWR"), 5, log)
        self.assertEqual(log.count("lcdmenu SIGPWR"), 5, log)
        self.assertEqual(log.count("aux SIGPWR"), 0, log)
        state = subprocess.run(["dumpe2fs", "-h", sandbox.partition_device("/dev/hda3")], capture_output=True,
                               text=True, timeout=WAIT).stdout
        self.assertRegex(state, r"Filesystem state:\s+clean")


class VigildWithoutChecker(RackRoot):
    """No /sbin/fsck.ext2 in the root: the partitions go unchecked, and the
    blank configuration partition, which does not mount, is formatted; the
    unit starts rather than reboot."""
    checker = False

    def test_a_missing_checker_neither_reboots_nor_stops_the_start(self):
        self.sandbox.wait_console(" We're trying to format device", WAIT)
        wait_for("the console stand-in", lambda: self.started("console"))
        console = self.console_text()
        self.assertEqual(console.count(" the checker could not be run (127); going on unchecked"), 3, console)
        self.assertNotIn("Failed to mount config memory", console)
        self.assertNotIn("We're going to reboot", console)
        self.assertTrue(os.path.exists(f"/proc/{self.sandbox.init_pid}"), "the first process still runs")


class VigildSecondBoot(RackRoot):
    """The partition images outlive the first test root; the second boot
    reads the configuration the first one saved."""

    def setUp(self):
        self.images = tempfile.mkdtemp(prefix="vigildimages-")
        self.addCleanup(shutil.rmtree, self.images, ignore_errors=True)
        self.sandbox = self.boot(self.images)

    def test_second_boot_reads_the_saved_configuration(self):
        self.sandbox.wait_console(" We're trying to format device", WAIT)
        wait_for("the console stand-in", lambda: self.started("console"))
        changed = self.sandbox.run(["/bin/snmp_harness", "config", "name=second-boot"], timeout=WAIT)
        self.assertEqual(changed.returncode, 0, changed.stderr)
        wait_for("the change saved", lambda: "NAME=second-boot" in self.inside("sh", "-c", "zcat /var/conf/config"))
        os.kill(self.sandbox.init_pid, signal.SIGPWR)
        wait_for("the first process to end", lambda: not os.path.exists(f"/proc/{self.sandbox.init_pid}"))
        self.sandbox.close()

        self.sandbox = self.boot(self.images)
        wait_for("the console stand-in", lambda: self.started("console"))
        self.assertNotIn("We're trying to format device", self.console_text())
        shown = self.sandbox.run(["/bin/snmp_harness", "show"], timeout=WAIT)
        self.assertIn("name=second-boot", shown.stdout.decode(errors="replace"))


MANAGEMENT_ADDRESS = "10.77.0.1"
TRAP_FORMAT = "TRAP %b enterprise=%N agent=%a generic=%w specific=%q %P vars=%v\\n"
RACKSIM = os.environ["RACKSIM"]
# Writes each datagram to UDP 514 of the given address as a line of the file.
SYSLOG_RECEIVER = (
    "import socket, sys\n"
    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "s.bind((sys.argv[1], 514))\n"
    "with open(sys.argv[2], 'ab', buffering=0) as f:\n"
    "    while True:\n"
    "        f.write(s.recv(2048) + b'\\n')\n"
)
READ_COMMUNITY = os.environ.get("RACK_READ_COMMUNITY", "vortex")


class ManagementNetwork(RackRoot):
    """eth0 is a veth whose other end lies in a management namespace with
    the BOOTP server, the SNMP manager and trap receiver and a syslog
    receiver."""
    wait_for_eth0 = True
    extra_config = f"[GENERAL]\nLOGDEST={MANAGEMENT_ADDRESS}\n[SNMP]\nTRAPDEST={MANAGEMENT_ADDRESS}\n"

    def setUp(self):
        super().setUp()
        self.namespace = f"rackmgmt{os.getpid()}"
        self.link = f"rackmg{os.getpid()}"
        self.ip("netns", "add", self.namespace)
        self.addCleanup(subprocess.run, ["ip", "netns", "del", self.namespace], capture_output=True, timeout=WAIT)
        # The management side's files: server configurations and logs.
        self.files = tempfile.mkdtemp(prefix="vigildmgmt-")
        self.addCleanup(shutil.rmtree, self.files, ignore_errors=True)
        self.start_receivers()
        self.ip("link", "add", self.link, "type", "veth", "peer", "name", "eth0", "netns", str(self.sandbox.init_pid))
        self.ip("link", "set", self.link, "netns", self.namespace)
        self.management("ip", "addr", "add", MANAGEMENT_ADDRESS + "/24", "dev", self.link)
        self.management("ip", "link", "set", self.link, "up")

    def start_receivers(self):
        """Starts what must listen before vigild gets its eth0 and starts."""

    def ip(self, *arguments):
        subprocess.run(["ip", *arguments], check=True, capture_output=True, timeout=WAIT)

    def management(self, *argv, check=True):
        return subprocess.run(["ip", "netns", "exec", self.namespace, *argv], check=check, capture_output=True,
                              text=True, timeout=WAIT)

    def start_in_management(self, argv):
        process = subprocess.Popen(["ip", "netns", "exec", self.namespace, *argv], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)

        def stop():
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=WAIT)
            process.stderr.close()
        self.addCleanup(stop)
        return process

    def management_file(self, name):
        return os.path.join(self.files, name)

    def read_management_file(self, name):
        try:
            with open(self.management_file(name), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def bootp_address(self):
        """Waits for eth0's address from BOOTP, checks the routes; the address."""
        self.sandbox.wait_console("Network init suppressed, using bootp", WAIT)
        addresses = wait_for("eth0's BOOTP address", lambda: re.search(
            r'"local":"(10\.77\.0\.\d+)","prefixlen":24', self.inside("ip", "-j", "addr", "show", "eth0")))
        routes = wait_for("the host route", lambda: (lambda r: r if '"dst":"255.255.255.255"' in r else None)(
            self.inside("ip", "-j", "route")))
        self.assertIn(f'"dst":"default","gateway":"{MANAGEMENT_ADDRESS}"', routes)
        self.assertIn('"UP"', self.inside("ip", "-j", "link", "show", "eth0"))
        return addresses.group(1)



class VigildNetwork(ManagementNetwork):
    def test_bootp_from_isc_dhcp_server(self):
        with open(self.management_file("dhcpd.conf"), "w") as f:
            f.write("subnet 10.77.0.0 netmask 255.255.255.0 {\n"
                    "  range dynamic-bootp 10.77.0.70 10.77.0.80;\n"
                    f"  option routers {MANAGEMENT_ADDRESS};\n"
                    "  option subnet-mask 255.255.255.0;\n"
                    "}\n")
        open(self.management_file("dhcpd.leases"), "w").close()
        self.start_in_management(["dhcpd", "-f", "-4", "-q", "-cf", self.management_file("dhcpd.conf"),
                                  "-lf", self.management_file("dhcpd.leases"),
                                  "-pf", self.management_file("dhcpd.pid"), self.link])
        address = self.bootp_address()
        self.assertRegex(address, r"^10\.77\.0\.(7\d|80)$")

    def test_bootp_from_dnsmasq_then_snmp_traps_and_syslog(self):
        traps = self.management_file("traps.log")
        self.start_in_management(["snmptrapd", "-f", "-C", "-n", "-On", "-m", "", "-M", "/nonexistent",
                                  "--disableAuthorization=yes", "-Lf", traps, "-F", TRAP_FORMAT,
                                  f"udp:{MANAGEMENT_ADDRESS}:162"])
        self.start_in_management(["/usr/bin/python3", "-c", SYSLOG_RECEIVER, MANAGEMENT_ADDRESS,
                                  self.management_file("syslog.log")])
        self.start_in_management([
            "dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--port=0", "--no-resolv", "--no-hosts",
            "--leasefile-ro", "--pid-file=", f"--interface={self.link}", "--bind-interfaces",
            "--dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0", "--bootp-dynamic",
            f"--dhcp-option=3,{MANAGEMENT_ADDRESS}"])
        address = self.bootp_address()

        # The agent answers (under a busy machine a walk may need more than
        # one try; the bound stops a hang).
        def walk():
            result = self.management("snmpwalk", "-On", "-v1", "-c", READ_COMMUNITY, "-t", "2", "-r", "2",
                                     address, "1.3.6.1.2.1.1", check=False)
            return result.stdout if result.returncode == 0 else None
        walked = wait_for("an SNMP walk", walk, shown=self.console_text)
        self.assertIn(".1.3.6.1.2.1.1.1.0", walked)
        wait_for("the SNMP request lines in syslog",
                 lambda: "got an snmp request from 0x" in self.read_management_file("syslog.log"))

        # The overload trap carries the address from BOOTP.
        subprocess.run([RACKSIM, "--board", self.sandbox.board_path, "--overload", "1"], check=True, timeout=WAIT)
        trap = wait_for("the overload trap", lambda: re.search(r"TRAP .* agent=(\S+) generic=6 specific=\.?1000 .*OVERLOAD",
                                                                self.read_management_file("traps.log")),
                        shown=lambda: self.read_management_file("traps.log") + self.console_text())
        self.assertEqual(trap.group(1), address)


UNIT_ADDRESS = "10.77.0.9"
CARD_KEY = "4711ABCD"


class VigildStaticAddress(ManagementNetwork):
    """A fixed address: the cold start reaches the trap receiver; the real
    aux runs the reader stand-in, and a card typed on its line opens the
    door (relay 4) and is logged without its key."""
    real_aux = True
    telnetd = True
    extra_config = ManagementNetwork.extra_config + (
        f"[ETHERNET]\nIP={UNIT_ADDRESS}\nNETMASK=255.255.255.0\nGATEWAY={MANAGEMENT_ADDRESS}\n"
        f"[GENERAL]\nAUX=1\nUSER=alice secret write {CARD_KEY}\n"
        "[CHIPCARDREADER]\nOPENERLOGIC=MAKE\nOPENERTIME=30\n")

    def start_receivers(self):
        # The cold start goes out during start-up: listen on every address
        # before eth0 (and so the daemon) comes.
        self.start_in_management(["snmptrapd", "-f", "-C", "-n", "-On", "-m", "", "-M", "/nonexistent",
                                  "--disableAuthorization=yes", "-Lf", self.management_file("traps.log"),
                                  "-F", TRAP_FORMAT, "udp:0.0.0.0:162"])
        self.start_in_management(["/usr/bin/python3", "-c", SYSLOG_RECEIVER, "0.0.0.0",
                                  self.management_file("syslog.log")])
        wait_for("the receivers", lambda: ":162 " in self.management("ss", "-lun").stdout
                 and ":514 " in self.management("ss", "-lun").stdout)

    def relays(self):
        view = subprocess.run([RACKSIM, "--board", self.sandbox.board_path, "--once"], capture_output=True,
                              text=True, timeout=WAIT).stdout
        return re.search(r"^relays (.*)$", view, re.M).group(1)

    def reader_running(self):
        return "reader" in self.inside("sh", "-c", "cat /proc/[0-9]*/comm 2>/dev/null").split()

    def test_cold_start_trap_and_card_key_through_aux(self):
        shown = lambda: self.read_management_file("traps.log") + self.console_text()  # noqa: E731
        wait_for("the cold-start trap", lambda: re.search(rf"agent={UNIT_ADDRESS} generic=0 ",
                                                          self.read_management_file("traps.log")), shown=shown)

        wait_for("the reader stand-in", self.reader_running, shown=self.console_text)
        self.assertIn("K4 .", self.relays())

        # The key goes again while the door stays shut (the reader may not
        # have set its line up when the first one came).
        def door_open():
            if "K4 on" in self.relays():
                return True
            os.write(self.sandbox.serial_master, CARD_KEY.encode() + b"\r")
            time.sleep(1)
            return False
        wait_for("relay 4 closed", door_open, shown=self.console_text)
        log = wait_for("the access line", lambda: (lambda t: t if "access granted to user alice" in t else None)(
            self.read_management_file("syslog.log")), shown=shown)
        self.assertNotIn(CARD_KEY, log)
        trap = wait_for("the access trap", lambda: re.search(r"TRAP .* generic=6 specific=\.?50 .*",
                                                             self.read_management_file("traps.log")), shown=shown)
        self.assertIn("alice", trap.group(0))
        self.assertNotIn(CARD_KEY, trap.group(0))

    def test_telnet_reaches_a_login_prompt(self):
        wait_for("the console stand-in", lambda: self.started("console"))
        client = ("import socket, sys, time\n"
                  "s = socket.create_connection((sys.argv[1], 23), timeout=30)\n"
                  "seen = b''\n"
                  "deadline = time.monotonic() + 30\n"
                  "while b'login: ' not in seen and time.monotonic() < deadline:\n"
                  "    data = s.recv(256)\n"
                  "    if not data:\n"
                  "        break\n"
                  "    seen += data\n"
                  "sys.stdout.write(seen.decode(errors='replace'))\n")
        shown = self.management("/usr/bin/python3", "-c", client, UNIT_ADDRESS).stdout
        self.assertIn("ztk login: ", shown)

    def test_configuration_get_from_tftpd(self):
        wait_for("the console stand-in", lambda: self.started("console"))
        served = self.management_file("tftp")
        os.mkdir(served)
        with open(CONFIG_DEFAULT) as f:
            site = f.read() + self.extra_config + "[GENERAL]\nNAME=fetched-site\n"
        with open(os.path.join(served, "site.conf"), "w") as f:
            f.write(site)
        self.start_in_management(["/usr/sbin/in.tftpd", "--foreground", "--listen", "--address",
                                  f"{MANAGEMENT_ADDRESS}:69", "--user", "root", "--secure", served])
        wait_for("tftpd", lambda: f"{MANAGEMENT_ADDRESS}:69 " in self.management("ss", "-lun").stdout)

        # A second process asks for the file as the console does, then
        # signals the daemon.
        asked = self.sandbox.run(["/bin/transfer_driver", "request", "get", "site.conf", MANAGEMENT_ADDRESS],
                                 timeout=WAIT)
        self.assertEqual(asked.returncode, 0, asked.stderr)
        os.kill(self.sandbox.init_pid, signal.SIGHUP)
        config_state = wait_for("the finished get", lambda: re.search(
            rf"^config {STATE_DONE} 0 (\d+)$", self.inside("/bin/transfer_driver", "show"), re.M),
            shown=lambda: self.inside("/bin/transfer_driver", "show") + self.console_text())
        self.assertEqual(int(config_state.group(1)), 1)
        # The daemon takes the fetched settings and saves them.
        wait_for("the fetched settings saved",
                 lambda: "NAME=fetched-site" in self.inside("sh", "-c", "zcat /var/conf/config"))
        self.assertIn("name=fetched-site", self.inside("/bin/snmp_harness", "show"))


if __name__ == "__main__":
    unittest.main()
