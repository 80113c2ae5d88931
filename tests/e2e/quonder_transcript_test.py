#!/usr/bin/python3
"""Types a case's lines on quonder's console and compares what it prints.

Usage: quonder_transcript_test.py QUONDER CASE.in WORKDIR

CASE.in holds the typed lines; each is sent with a carriage return, as a
terminal sends it. `^A` and `^H` stand for Ctrl-A and backspace. Lines that
begin with `;;` are notes. `@srec RECIPE` sends an S-record file made by
objcopy or srec_cat (recipes below), `@raw TEXT` sends TEXT without a line end.
CASE.prom, when present, is the PROM script (--script), CASE.board the
board's faults (--board). CASE.out is the
expected output with control characters written as \\r, \\a, \\b, \\t, \\xNN,
followed by the exit status and anything printed on stderr.
QUONDER_UPDATE=1 writes CASE.out from the run instead of comparing.
"""
import os
import re
import subprocess
import sys

RUN_TIMEOUT_S = 300
TOOL_TIMEOUT_S = 120

# Installable test code for the simulated board: its tag and name.
DEMO_IMAGE = b"QDTFdemo\0" + bytes(23)
# The same tests appended to the active table (numbered from 18 on the built-in one).
DEMO_EXT_IMAGE = b"QDTFdemo_ext\0" + bytes(19)


def tool(*argv):
    subprocess.run(argv, check=True, timeout=TOOL_TIMEOUT_S, stdout=subprocess.DEVNULL)


def read_lines(path):
    with open(path, "rb") as f:
        return f.read().splitlines(keepends=True)


def corrupt_checksum(line):
    """Changes the last hex pair of a record (its checksum)."""
    body = line.rstrip(b"\r\n")
    end = line[len(body):]
    wrong = (int(body[-2:], 16) ^ 0x5A) & 0xFF
    return body[:-2] + b"%02X" % wrong + end


def make_recipes(work):
    blob = os.path.join(work, "demo.bin")
    with open(blob, "wb") as f:
        f.write(DEMO_IMAGE)
    blob_ext = os.path.join(work, "demo_ext.bin")
    with open(blob_ext, "wb") as f:
        f.write(DEMO_EXT_IMAGE)
    wide = os.path.join(work, "wide.bin")
    with open(wide, "wb") as f:
        f.write(DEMO_IMAGE + bytes(range(48)))

    def objcopy(name, src, address, *extra):
        out = os.path.join(work, name)
        tool("objcopy", "-I", "binary", "-O", "srec", "--change-addresses", hex(address), *extra, src, out)
        return read_lines(out)

    def srec_cat(name, src, offset, address_length, start):
        out = os.path.join(work, name)
        tool("srec_cat", src, "-binary", "-offset", hex(offset), "-o", out,
             "-address-length=%d" % address_length, "-execution-start-address=%s" % hex(start),
             "-line-length=46")
        return read_lines(out)

    def data_records(lines):
        return [i for i, l in enumerate(lines) if l[:2] in (b"S1", b"S2", b"S3")]

    def bad_data_checksum():
        lines = objcopy("bad_data.srec", wide, 0x3000, "--srec-len=16")
        third = data_records(lines)[2]
        lines[third] = corrupt_checksum(lines[third])
        return lines

    def bad_end_checksum():
        lines = objcopy("bad_end.srec", blob, 0x4000)
        lines[-1] = corrupt_checksum(lines[-1])
        return lines

    def header_bad_and_odd_types():
        lines = srec_cat("odd.srec", blob, 0x5000, 2, 0x5000)
        lines[0] = corrupt_checksum(lines[0])       # S0: not checked
        lines.insert(2, b"S4030000FC\r\n")          # S4: reported and skipped
        return lines

    def lower_case():
        return [l.lower() for l in objcopy("lower.srec", blob, 0x6000)]

    def ctrl_a_inside():
        lines = objcopy("ctrl_a.srec", wide, 0x7000, "--srec-len=16")
        first = data_records(lines)[0]
        lines[first] = lines[first][:24] + b"\x01" + lines[first][25:]  # a zero digit: the checksum still holds
        return lines

    return {
        "demo_s1": lambda: objcopy("demo_s1.srec", blob, 0x2000),
        "demo_ext_in_test_area": lambda: objcopy("demo_ext.srec", blob_ext, 0x100000),
        "demo_s2": lambda: srec_cat("demo_s2.srec", blob, 0x150000, 3, 0x150000),
        "demo_s3": lambda: objcopy("demo_s3.srec", blob, 0x180000, "--srec-forceS3"),
        "across_ram_top": lambda: srec_cat("top.srec", blob, 0x00FFFFF8, 4, 0),
        "no_end": lambda: objcopy("no_end.srec", blob, 0x2000)[:-1],
        "bad_data_checksum": bad_data_checksum,
        "bad_end_checksum": bad_end_checksum,
        "header_bad_and_odd_types": header_bad_and_odd_types,
        "lower_case": lower_case,
        "ctrl_a_inside": ctrl_a_inside,
    }


def console_input(case_in, recipes):
    typed = b""
    for raw in read_lines(case_in):
        text = raw.rstrip(b"\r\n")
        if text.startswith(b";;"):
            continue
        if text.startswith(b"@srec "):
            typed += b"".join(recipes[text[6:].decode().strip()]())
            continue
        text = text.replace(b"^A", b"\x01").replace(b"^H", b"\x08")
        if text.startswith(b"@raw "):
            typed += text[5:]
        else:
            typed += text + b"\r"
    return typed


def visible(data):
    names = {b"\r": "\\r", b"\a": "\\a", b"\b": "\\b", b"\t": "\\t", b"\\": "\\\\"}
    out = []
    for byte in data:
        c = bytes([byte])
        if c in names:
            out.append(names[c])
        elif c == b"\n" or 0x20 <= byte < 0x7F:
            out.append(c.decode())
        else:
            out.append("\\x%02x" % byte)
    return "".join(out)


def main():
    quonder, case_in, work = sys.argv[1:4]
    base = case_in[: -len(".in")]
    name = os.path.basename(base)
    work = os.path.join(work, name)
    os.makedirs(work, exist_ok=True)
    typed = console_input(case_in, make_recipes(work))
    argv = [quonder]
    if os.path.exists(base + ".prom"):
        argv += ["--script", base + ".prom"]
    if os.path.exists(base + ".board"):
        argv += ["--board", base + ".board"]
    run = subprocess.run(argv, input=typed, capture_output=True, timeout=RUN_TIMEOUT_S)
    actual = visible(run.stdout) + "\n[exit %d]\n" % run.returncode
    if run.stderr:
        actual += "[stderr]\n" + run.stderr.decode(errors="replace")
    with open(os.path.join(work, "actual.out"), "w") as f:
        f.write(actual)
    if os.environ.get("QUONDER_UPDATE") == "1":
        with open(base + ".out", "w") as f:
            f.write(actual)
        print("wrote", base + ".out")
        return 0
    with open(base + ".out") as f:
        expected = f.read()
    if actual == expected:
        return 0
    import difflib
    sys.stdout.writelines(difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                               base + ".out", "actual"))
    return 1


if __name__ == "__main__":
    sys.exit(main())
