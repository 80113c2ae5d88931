#!/usr/bin/python3
"""The include-edge check on small trees: which includes it lets pass,
which it names, and how it reads its table."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_include_edges  # noqa: E402

# Every case's tree holds these headers besides the case's own files.
HEADERS = {
    "low/api/Api.h": "",
    "low/api/Other.h": "",
    "low/api/sub/Deep.h": "",
    "mid/core/Core.h": "",
}

# (name, files of the case, table, faults expected as (file:line, edge or None))
CASES = [
    ("an allowed edge passes",
     {"mid/core/a.cpp": '#include "low/api/Api.h"\n'},
     "mid/core -> low/api\n", []),
    ("an edge not in the table is named with file and line",
     {"mid/core/a.cpp": '#include <stdio.h>\n#include "low/api/Api.h"\n'},
     "", [("mid/core/a.cpp:2", "mid/core -> low/api")]),
    ("the reverse of an allowed edge is not allowed",
     {"low/api/b.cpp": '#include "mid/core/Core.h"\n'},
     "mid/core -> low/api\n", [("low/api/b.cpp:1", "low/api -> mid/core")]),
    ("an edge's sub-folders belong to the second-level folder",
     {"low/api/sub/c.cpp": '  #  include "low/api/Api.h"\n#include "mid/core/Core.h"\n'},
     "", [("low/api/sub/c.cpp:2", "low/api -> mid/core")]),
    ("a quoted name resolves beside the file first",
     {"Api.h": "", "mid/core/Api.h": "", "mid/core/d.cpp": '#include "Api.h"\n',
      "mid/core/x/e.cpp": '#include "../../../low/api/Api.h"\n'},
     "", [("mid/core/x/e.cpp:1", "mid/core -> low/api")]),
    ("a quoted name falls back to the root",
     {"mid/core/e.cpp": '#include "low/api/sub/Deep.h"\n'},
     "", [("mid/core/e.cpp:1", "mid/core -> low/api")]),
    ("an angle name found in the tree is checked",
     {"mid/core/f.cpp": "#include <low/api/Api.h>\n"},
     "", [("mid/core/f.cpp:1", "mid/core -> low/api")]),
    ("a system header is not checked",
     {"mid/core/g.cpp": "#include <string.h>\n#include \"sys/none.h\"\n"},
     "", []),
    ("an edge limited to headers takes those only",
     {"mid/core/h.cpp": '#include "low/api/Api.h"\n#include "low/api/Other.h"\n'},
     "mid/core -> low/api : low/api/Api.h\n", [("mid/core/h.cpp:2", None)]),
    ("tests, fuzz targets, benches and build trees are not scanned",
     {"mid/core/tests/t.cpp": '#include "low/api/Api.h"\n',
      "mid/core/fuzz/z.cpp": '#include "low/api/Api.h"\n',
      "tests/e2e/x.cpp": '#include "low/api/Api.h"\n',
      "bench/b.cpp": '#include "low/api/Api.h"\n',
      "build/CMakeCache.txt": "",
      "build/gen/y.cpp": '#include "low/api/Api.h"\n'},
     "", []),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


class IncludeEdgeCheck(unittest.TestCase):
    def test_cases(self):
        for name, files, table, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, {**HEADERS, **files, "edges.txt": table})
                faults, _, _ = check_include_edges.check(root, os.path.join(root, "edges.txt"))
                self.assertEqual(len(faults), len(expected), faults)
                for fault, (where, edge) in zip(faults, expected):
                    self.assertTrue(fault.startswith(where + ": "), fault)
                    if edge:
                        self.assertIn(f"crosses {edge}, an edge not in edges.txt", fault)
                    else:
                        self.assertIn("which allows only low/api/Api.h", fault)

    def run_check(self, files):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {**HEADERS, **files})
            return subprocess.run(
                [sys.executable, os.path.join(HERE, "check_include_edges.py"), "--root", root,
                 "--table", os.path.join(root, "edges.txt")], capture_output=True, text=True)

    def test_exit_status_tells_pass_fault_and_bad_table(self):
        source = {"mid/core/a.cpp": '#include "low/api/Api.h"\n'}
        for table, status, text in [
            ("# comment\n\nmid/core -> low/api  # why\n", 0, "1 folder edges used, 0 includes on edges not allowed"),
            ("", 1, 'mid/core/a.cpp:1: #include "low/api/Api.h" crosses mid/core -> low/api'),
            ("mid/core low/api\n", 2, "edges.txt:1: not an edge"),
            ("mid/core -> low/api\nmid/core -> low/api\n", 2, "edges.txt:2: the edge mid/core -> low/api is listed twice"),
            ("mid/core -> low/api\nlow/api -> top/x\ntop/x -> mid/core\n", 2,
             "edges.txt: the edges make a cycle: low/api -> top/x -> mid/core -> low/api"),
        ]:
            with self.subTest(table=table):
                result = self.run_check({**source, "edges.txt": table})
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertIn(text, result.stdout)


if __name__ == "__main__":
    unittest.main()
