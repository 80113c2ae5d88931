#!/usr/bin/python3
"""The install rule of the module folder: `cmake --install` of the component
koral_modules into a fresh prefix gives lib/koral-modules with manifest.json
and exactly the modules it lists, each with its listed size and SHA-256.

usage: check_install.py --build BUILD-DIR
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import groups as module_groups  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    faults = []
    with tempfile.TemporaryDirectory() as prefix:
        subprocess.run(["cmake", "--install", args.build, "--component", "koral_modules", "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL)
        folder = os.path.join(prefix, "lib", "koral-modules")
        with open(os.path.join(folder, "manifest.json")) as f:
            entries = json.load(f)["modules"]
        present = set(os.listdir(folder)) - {"manifest.json"}
        listed = {m["file"] for m in entries}
        faults += [f"installed but not listed: {name}" for name in sorted(present - listed)]
        faults += [f"listed but not installed: {name}" for name in sorted(listed - present)]
        for m in entries:
            path = os.path.join(folder, m["file"])
            if m["file"] not in present:
                continue
            with open(path, "rb") as f:
                data = f.read()
            if len(data) != m["size"] or hashlib.sha256(data).hexdigest() != m["sha256"]:
                faults.append(f"{m['module']}: size or SHA-256 differs from the manifest")
    return module_groups.finish(faults, f"{len(entries)} modules installed")


if __name__ == "__main__":
    sys.exit(main())
