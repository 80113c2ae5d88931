#!/usr/bin/python3
"""The radix tree's longest match against Linux's routing table.

A few thousand random prefixes (nested, shared keys, hosts; one run with a
default route, one without) become on-link routes over an address-less veth
in a private network namespace; for random probes `ip route get fibmatch`
("Network is unreachable" meaning none) must agree with the tree."""
import ipaddress
import random
import shutil
import subprocess
import sys

SKIP = 77


def allowed(first_octet):
    return 0 < first_octet < 224 and first_octet != 127


def random_address(rng):
    while True:
        a = rng.getrandbits(32)
        if allowed(a >> 24):
            return a


def make_routes(rng, count, with_default):
    routes = set()
    while len(routes) < count:
        base = random_address(rng)
        for length in rng.sample([8, 12, 16, 19, 20, 24, 27, 30, 31, 32], rng.randint(1, 4)):
            routes.add((base & (((1 << length) - 1) << (32 - length)), length))
    if with_default:
        routes.add((0, 0))
    return sorted(routes)


def make_probes(rng, routes, count):
    probes = []
    while len(probes) < count:
        if rng.random() < 0.6:
            addr, length = rng.choice(routes)
            addr |= rng.getrandbits(32 - length) if length < 32 else 0
            if length < 8 or not allowed(addr >> 24):
                continue
        else:
            addr = random_address(rng)
        probes.append(addr)
    return probes


def dotted(a):
    return str(ipaddress.IPv4Address(a))


def tree_answers(probe_tool, routes, probes):
    lines = [f"add {dotted(a)} {n}" for a, n in routes] + [f"match {dotted(p)}" for p in probes]
    out = subprocess.run([probe_tool], input="\n".join(lines) + "\n", capture_output=True, text=True,
                         timeout=120, check=True).stdout.split()
    return ["none" if o == "none" else o for o in out]


def linux_answers(routes, probes):
    batch = "".join(f"route add {'default' if n == 0 else f'{dotted(a)}/{n}'} dev v0 scope link\n"
                    for a, n in routes)
    script = ("set -e; ip link add v0 type veth peer name v1; ip link set v1 up; ip link set v0 up; "
              "ip -batch -; set +e; for p in " + " ".join(dotted(p) for p in probes) +
              "; do echo \"@$p\"; ip route get fibmatch \"$p\" 2>&1; done")
    result = subprocess.run(["unshare", "-n", "sh", "-c", script], input=batch, capture_output=True,
                            text=True, timeout=240)
    if result.returncode != 0:
        sys.exit(f"namespace script failed: {result.stderr}")
    answers = []
    lines = result.stdout.splitlines()
    for i, line in enumerate(lines):
        if not line.startswith("@"):
            continue
        reply = lines[i + 1] if i + 1 < len(lines) else ""
        if "Network is unreachable" in reply:
            answers.append("none")
        else:
            first = reply.split()[0]
            answers.append("0.0.0.0/0" if first == "default" else first if "/" in first else first + "/32")
    return answers


def main():
    probe_tool = sys.argv[1]
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        print("unshare or ip missing")
        return SKIP
    if subprocess.run(["unshare", "-n", "ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"],
                      capture_output=True).returncode != 0:
        print("no network namespaces with veth here")
        return SKIP
    rng = random.Random(20261218)
    for with_default in (False, True):
        routes = make_routes(rng, 2500, with_default)
        probes = make_probes(rng, routes, 1500)
        tree = tree_answers(probe_tool, routes, probes)
        linux = linux_answers(routes, probes)
        assert len(tree) == len(probes) == len(linux), (len(tree), len(probes), len(linux))
        wrong = [(dotted(p), t, l) for p, t, l in zip(probes, tree, linux) if t != l]
        print(f"default={with_default}: {len(routes)} routes, {len(probes)} probes, "
              f"{sum(a != 'none' for a in linux)} matched, {len(wrong)} disagreements")
        if wrong:
            print("first disagreements (probe, tree, linux):", wrong[:10])
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
