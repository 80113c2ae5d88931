"""A hosted PROM program on tap0 in a network namespace of the test's own,
Linux at an address of its own on tap0. Mixed into a unittest.TestCase whose
`log(name)` names the test's log files."""

from harness.hosted_prom import HostedProm
from harness.netns import Namespace, unique_name


class TapStack:
    def open_tap(self, prefix, linux_address):
        """The namespace (removed at the test's cleanup) with tap0 at `linux_address`/24; Linux's MAC on it."""
        self.ns = Namespace(unique_name(prefix))
        self.addCleanup(self.ns.remove)
        self.ns.add_tap("tap0", address=f"{linux_address}/24")
        self.linux_mac = self.ns.run(["cat", "/sys/class/net/tap0/address"], check=True).stdout.strip()

    def start_stack(self, program, stack_mac):
        """`program` on tap0 with `stack_mac`, once its control serves."""
        self.stack = HostedProm(self.ns, program, ["--tap", f"tap0,{stack_mac}"], self.log("program"))

    def answer(self, service, *args):
        """What a service prints as its answer (the console commands' services)."""
        _, lines = self.stack.ok(service, *args)
        return int(lines[0])

    def configure_inet(self, address, broadcast):
        """BOOTP's two vectors through the ifconfig service: lo0, then eth0 at `address`/24."""
        self.assertEqual(self.answer("ifconfig", "lo0", "inet", "127.0.0.1"), 0)
        self.assertEqual(self.answer("ifconfig", "eth0", "inet", address, "broadcast", broadcast,
                                     "netmask", "255.255.255.0"), 0)
