#!/usr/bin/python3
"""Checks that every #include of the product sources stays on an allowed
folder edge.

A source's folder is its second-level folder (net/bsd for
net/bsd/netinet/ip_input.cpp; switchtest for switchtest/monitor.cpp). An
include is resolved as the build resolves it: a quoted name against the
including file's folder, then against the tree's root (the one include
path of every build); an angle name against the root only. A name that
resolves to no file of the tree is a system header and is not checked.
An include within one folder is always allowed; one from folder A into
folder B needs the line "A -> B" in the edge table, and where that line
goes on ": header ..." only those headers of B.

Test sources (any folder named tests or fuzz, and the top-level tests/ and
bench/) are not product and are not scanned; neither are build trees
(folders holding a CMakeCache.txt) and hidden folders.

The table must stay a one-way graph: a cycle among its edges is refused.

Exit status: 0 when every include is allowed, 1 when one is not (each
printed as file:line with its edge), 2 when the table cannot be read or
makes a cycle.
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".inc", ".ipp", ".c", ".cc", ".cpp", ".cxx", ".S")
TEST_FOLDERS = {"tests", "fuzz"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
EDGE = re.compile(r"^(\S+)\s*->\s*(\S+)(?:\s*:\s*(.+))?$")


class TableError(Exception):
    pass


def read_table(path):
    """The allowed edges of the table, each with the headers it is limited to
    (None: any): one "from -> to [: header ...]" a line, # comments."""
    edges = {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            match = EDGE.match(text)
            if not match:
                raise TableError(f"{path}:{number}: not an edge (want 'from/folder -> to/folder [: header ...]'): "
                                 f"{line.strip()}")
            edge = (match.group(1), match.group(2))
            if edge in edges:
                raise TableError(f"{path}:{number}: the edge {edge[0]} -> {edge[1]} is listed twice")
            edges[edge] = set(match.group(3).split()) if match.group(3) else None
    cycle = find_cycle(edges)
    if cycle:
        raise TableError(f"{path}: the edges make a cycle: {' -> '.join(cycle)}")
    return edges


def find_cycle(edges):
    """One cycle of the edges as its folders (the first repeated at the end), or None."""
    following = {}
    for here, there in edges:
        following.setdefault(here, []).append(there)
    done, path = set(), []

    def visit(folder):
        if folder in path:
            return path[path.index(folder):] + [folder]
        if folder in done:
            return None
        path.append(folder)
        for there in sorted(following.get(folder, [])):
            cycle = visit(there)
            if cycle:
                return cycle
        path.pop()
        done.add(folder)
        return None

    for folder in sorted(following):
        cycle = visit(folder)
        if cycle:
            return cycle
    return None


def folder_of(relative):
    """The second-level folder of a path relative to the root."""
    parts = relative.split("/")
    return "/".join(parts[:2]) if len(parts) > 2 else parts[0]


def product_sources(root):
    """The product's source files, relative to the root, in name order."""
    found = []
    for directory, folders, files in os.walk(root):
        relative_dir = os.path.relpath(directory, root)
        at_root = relative_dir == "."
        folders[:] = sorted(
            folder for folder in folders
            if not folder.startswith(".") and folder not in TEST_FOLDERS and not (at_root and folder == "bench")
            and not os.path.exists(os.path.join(directory, folder, "CMakeCache.txt")))
        if at_root:
            continue  # no folder owns the root's own files
        for name in files:
            if name.endswith(SOURCE_SUFFIXES):
                found.append(os.path.normpath(os.path.join(relative_dir, name)).replace(os.sep, "/"))
    return sorted(found)


def resolve(root, source, kind, name):
    """The included file relative to the root, or None for a system header."""
    candidates = [os.path.join(os.path.dirname(source), name)] if kind == '"' else []
    candidates.append(name)
    for candidate in candidates:
        relative = os.path.normpath(candidate).replace(os.sep, "/")
        if not relative.startswith("../") and os.path.isfile(os.path.join(root, relative)):
            return relative
    return None


def crossings(root, source):
    """(line, included name, included file, from folder, to folder) of each
    include of the source that leaves its folder."""
    here = folder_of(source)
    with open(os.path.join(root, source), errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = resolve(root, source, match.group(1), match.group(2))
            if target and folder_of(target) != here:
                yield number, match.group(2), target, here, folder_of(target)


def check(root, table_path):
    """The faults (one text each) and the edges the sources use."""
    allowed = read_table(table_path)
    table_name = os.path.relpath(table_path, root)
    if table_name.startswith(".."):
        table_name = table_path
    faults, used = [], set()
    for source in product_sources(root):
        for number, name, target, here, there in crossings(root, source):
            edge = (here, there)
            used.add(edge)
            if edge not in allowed:
                faults.append(f'{source}:{number}: #include "{name}" crosses {here} -> {there}, '
                              f"an edge not in {table_name}")
            elif allowed[edge] is not None and target not in allowed[edge]:
                faults.append(f'{source}:{number}: #include "{name}" crosses {here} -> {there}, '
                              f"which allows only {' '.join(sorted(allowed[edge]))}")
    return faults, used, allowed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", required=True, help="the tree's root (the build's include path)")
    parser.add_argument("--table", required=True, help="the allowed edges, one 'from -> to' a line")
    parser.add_argument("--unused", action="store_true", help="also list the table's edges no include uses")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    try:
        faults, used, allowed = check(root, os.path.abspath(args.table))
    except (OSError, TableError) as error:
        print(error)
        return 2
    for fault in faults:
        print(fault)
    if args.unused:
        for here, there in sorted(set(allowed) - used):
            print(f"unused edge: {here} -> {there}")
    print(f"{len(used)} folder edges used, {len(faults)} includes on edges not allowed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
