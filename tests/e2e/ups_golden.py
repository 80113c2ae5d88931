"""The UPS data block (1724 bytes of sysconfig) that one full poll pass
leaves behind, built from the UPS simulator's config independently of the
rack library, and the golden files made from it.

    python3 ups_golden.py     rewrites fixtures/ups_apc.golden and ups_netpro.golden
"""

import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
from ups_sim import load_config  # noqa: E402

UPS_CONFIG = os.path.join(HERE, "..", "peers", "ups_sim.conf")
BLOCK_SIZE = 1724
APC, NETPRO = 2, 3

APC_COMMANDS = {0: "y", 1: "Y", 2: "n", 3: "V", 7: "f", 8: "B", 10: "C", 13: "F", 14: "L", 17: "N",
                18: "M", 22: "O", 24: "P", 46: "o", 52: "l", 53: "u"}
NETPRO_COMMANDS = (
    "vDm vDM vDS vDV vDC vBS vBt vBC vBU vBI vBT vIB vIn vI.f vI.U vI.I vI.P vI.I vI.h vOs vOf vOn "
    "vO.U vO.I vO.P vO.L vPf vPn vP.U vP.I vP.P vAa vA.b vA.c vTi vTr vTd vCa vCb vCc vCd vCe vCn "
    "vC.f vFa vFb vFc vFd vFe vFf vFg vFh vFi vFj vFk vZz vZa vZb").split()
TEXT_FIELDS = {0: (0, 33), 1: (33, 65), 2: (98, 66), 3: (164, 33), 4: (197, 35)}
# Variables 5 to 54: the offset of their first word; per-line ones have three.
WORD_OFFSETS = dict(zip(range(5, 32), [232 + 4 * n for n in range(8)] + [
    264, 276, 288, 300, 312, 324, 336, 340, 344, 348, 360, 372, 384, 396, 400, 404, 416, 428, 440]))
WORD_OFFSETS.update({32: 444, 33: 504, 34: 564, 35: 568, 36: 572})
WORD_OFFSETS.update({37 + n: 576 + 4 * n for n in range(6)})
WORD_OFFSETS.update({43: 600})
WORD_OFFSETS.update({44 + n: 612 + 4 * n for n in range(11)})
PER_LINE = {13, 14, 15, 16, 17, 18, 22, 23, 24, 25, 28, 29, 30, 43}


def commands(model):
    """The 59 commands of a model ("" where it has none)."""
    if model == APC:
        return [APC_COMMANDS.get(n, "") for n in range(59)]
    return NETPRO_COMMANDS + [""]


def query_sequence(model):
    """The queries one pass sends, as the simulator receives them."""
    table = commands(model)
    sent = []
    for n in range(58):
        command = table[n]
        if n and not command:
            continue
        if "." in command:
            sent += [command.replace(".", str(line)) for line in range(3)]
        else:
            sent.append(command)
    return [q + "?\r" if model == NETPRO else q for q in sent]


def leading_integer(text):
    match = re.match(r"\s*[-+]?\d+", text)
    return int(match.group()) if match else 0


def expected_block(model, config_path=UPS_CONFIG):
    config = load_config(config_path)
    values = config["netpro" if model == NETPRO else "apc"]
    block = bytearray(BLOCK_SIZE)
    table = commands(model)
    query = bytearray(10)
    answer = bytearray(80)
    for sent in query_sequence(model):
        name = sent[:-2] if model == NETPRO else sent
        raw = (name if model == NETPRO else "") + values[name] + "\r\n"
        query[:len(sent) + 1] = sent.encode("latin-1") + b"\0"
        answer = bytearray(80)
        text = raw.rstrip("\r\n")
        answer[:len(text)] = text.encode("latin-1")
        if model == NETPRO:
            echo = len(name)
            moved = answer[echo:len(text)] + b"\0"
            answer[:len(moved)] = moved
            text = text[echo:]
        variable = table.index(name.replace(name[2], ".") if model == NETPRO and name[2].isdigit()
                               else name)
        variables = [variable]
        if model == NETPRO and name == "vI%sI" % name[2]:
            variables = [15, 17]
        line = int(name[2]) if model == NETPRO and name[2].isdigit() else 0
        for v in variables:
            if v in TEXT_FIELDS:
                offset, size = TEXT_FIELDS[v]
                data = text.encode("latin-1")[:size - 1]
                block[offset:offset + size] = data + bytes(size - len(data))
            elif v in WORD_OFFSETS:
                offset = WORD_OFFSETS[v] + (4 * line if v in PER_LINE else 0)
                block[offset:offset + 4] = struct.pack("<i", leading_integer(text))
    struct.pack_into("<II", block, 668, model, 1)
    block[676:686] = query
    block[686:766] = answer
    struct.pack_into("<IiI", block, 768, 0, 58, 1)
    for n, command in enumerate(table):
        struct.pack_into("<I12s", block, 780 + 16 * n, n, command.encode())
    return bytes(block)


def golden_path(model):
    return os.path.join(HERE, "fixtures", "ups_apc.golden" if model == APC else "ups_netpro.golden")


def read_golden(model):
    with open(golden_path(model)) as f:
        return bytes.fromhex("".join(f.read().split()))


def write_golden(model):
    block = expected_block(model)
    with open(golden_path(model), "w") as f:
        for start in range(0, len(block), 32):
            f.write(block[start:start + 32].hex() + "\n")


if __name__ == "__main__":
    for m in (APC, NETPRO):
        write_golden(m)
