#!/usr/bin/python3
"""The module checks on a fixture module with a 16-bit relocation: made into a
folder by manifest.py, it is reported by module, section and type unless its
group permits that type, and then the manifest lists it and the checks pass;
an undefined name nobody defines, and a module that an image's link map does
not show it was made from, are faults.

usage: check_fixture_module.py --relocate PROGRAM
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MODULES = os.path.join(HERE, "..")
LINKER_SCRIPT = os.path.join(MODULES, "..", "prom", "image", "prom.ld")
REPORT = "untaken: .text: relocation R_386_16, which the relocator does not take"
RELOCATE = None


class FixtureModule(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        work = self.dir.name
        obj, self.module = os.path.join(work, "untaken.S.o"), os.path.join(work, "untaken-r.o")
        subprocess.run(["gcc", "-m32", "-c", os.path.join(HERE, "fixtures", "untaken.S"), "-o", obj], check=True)
        subprocess.run(["ld", "-r", "-m", "elf_i386", "-o", self.module, obj], check=True)
        self.inputs = os.path.join(work, "inputs.json")
        with open(self.inputs, "w") as f:
            json.dump([{"module": "untaken", "file": self.module, "sources": ["fixtures/untaken.S"],
                        "origin": [obj]}], f)

    def folder(self, permitted, outside=("fixture_outside",)):
        groups = os.path.join(self.dir.name, "groups.json")
        rules = {"modules": ["untaken"], "builds_on": [], "outside": list(outside), "netboot": "every"}
        if permitted:
            rules["untaken_relocations"] = {"untaken": permitted}
        with open(groups, "w") as f:
            json.dump({"fixture": rules}, f)
        folder = os.path.join(self.dir.name, "folder")
        subprocess.run([sys.executable, os.path.join(MODULES, "manifest.py"), "--inputs", self.inputs,
                        "--groups", groups, "--linker-script", LINKER_SCRIPT, "--folder", folder], check=True)
        return groups, folder

    def check(self, script, groups, folder, *extra):
        run = subprocess.run([sys.executable, os.path.join(HERE, script), "--groups", groups, "--folder", folder,
                              *extra], capture_output=True, text=True, timeout=300)
        return run.returncode, run.stdout

    def test_an_untaken_relocation_is_reported_by_module_section_and_type(self):
        groups, folder = self.folder(permitted=None)
        for script, extra in (("check_module_relocation.py", ["--relocate", RELOCATE]),
                              ("check_module_links.py", [])):
            code, out = self.check(script, groups, folder, *extra)
            self.assertEqual(code, 1, out)
            self.assertIn(REPORT, out.splitlines())

    def test_a_permitted_type_is_listed_in_the_manifest_and_passes(self):
        groups, folder = self.folder(permitted=["R_386_16"])
        with open(os.path.join(folder, "manifest.json")) as f:
            entry = json.load(f)["modules"][0]
        self.assertEqual(entry["untaken_relocations"], [".text R_386_16"])
        self.assertEqual(entry["undefined"], ["fixture_outside"])
        for script, extra in (("check_module_relocation.py", ["--relocate", RELOCATE]),
                              ("check_module_links.py", [])):
            code, out = self.check(script, groups, folder, *extra)
            self.assertEqual(code, 0, out)

    def test_a_name_nobody_defines_is_reported(self):
        groups, folder = self.folder(permitted=["R_386_16"], outside=())
        code, out = self.check("check_module_relocation.py", groups, folder, "--relocate", RELOCATE)
        self.assertEqual(code, 1, out)
        self.assertTrue(any(line.startswith("untaken: undefined fixture_outside") for line in out.splitlines()), out)
        code, out = self.check("check_module_links.py", groups, folder)
        self.assertIn("untaken: undefined fixture_outside", out.splitlines())
        code, out = self.check("check_whole_link.py", groups, folder)
        self.assertEqual(code, 1, out)
        self.assertIn("partial link: undefined fixture_outside", out.splitlines())

    def test_the_link_map_must_load_the_object_the_module_was_made_from(self):
        groups, folder = self.folder(permitted=["R_386_16"])
        link_map = os.path.join(self.dir.name, "image.map")
        with open(self.inputs) as f:
            origin = json.load(f)[0]["origin"][0]
        for loads, fault in ((f"LOAD {origin}\n", None),
                             ("LOAD /elsewhere/untaken.S.o\n", f"untaken: netboot does not link {origin}")):
            with open(link_map, "w") as f:
                f.write(loads)
            code, out = self.check("check_image_map.py", groups, folder, "--inputs", self.inputs, "--image", "netboot", "--map", link_map)
            self.assertEqual(code, 1 if fault else 0, out)
            if fault:
                self.assertIn(fault, out.splitlines())
        # A module whose code is not that of the object linked.
        with open(link_map, "w") as f:
            f.write(f"LOAD {origin}\n")
        subprocess.run(["objcopy", "--update-section", f".text={link_map}", origin], check=True)
        code, out = self.check("check_image_map.py", groups, folder, "--inputs", self.inputs, "--image", "netboot", "--map", link_map)
        self.assertIn(f"untaken: its loaded sections differ from {origin}", out.splitlines())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--relocate", required=True)
    args, rest = parser.parse_known_args()
    RELOCATE = args.relocate
    unittest.main(argv=[sys.argv[0], *rest])
