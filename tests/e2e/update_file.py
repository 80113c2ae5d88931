"""Builds and signs rack software-update files for tests.

Layout (little-endian words, NUL-terminated texts): "Zuvo1998", build
date, version, "nodelist", records (length L of what follows, action,
fields), a length of 0 and "Zuvo1965". A signed file has, right after
"nodelist", the record L = 68, action 8, and the Ed25519 signature of the
SHA-512 digest of the file without that record (openssl signs).

Command line: update_file.py sign KEY.pem IN OUT
"""

import hashlib
import os
import struct
import subprocess
import sys
import tempfile

START, LIST, END = b"Zuvo1998", b"nodelist", b"Zuvo1965"
SIGNATURE_ACTION = 8


def _text(value):
    return value.encode() + b"\0"


class UpdateFile:
    def __init__(self, version="ZTK 2.1", date=1600000000):
        self.header = START + struct.pack("<I", date) + _text(version) + LIST
        self.records = b""

    def record(self, action, words, rest=b""):
        body = struct.pack("<I", action) + b"".join(struct.pack("<I", w) for w in words) + rest
        self.records += struct.pack("<I", len(body)) + body
        return self

    def directory(self, path, mode, user=0, group=0):
        return self.record(1, [user, group, mode], _text(path))

    def device(self, path, kind, major, minor, mode, user=0, group=0):
        return self.record(2, [user, group, mode, minor, major], kind.encode() + _text(path))

    def file(self, path, content, mode, user=0, group=0):
        return self.record(3, [user, group, mode], _text(path) + content)

    def command(self, line):
        return self.record(4, [], _text(line))

    def initrd(self, name):
        return self.record(10, [], _text(name))

    def build(self):
        """The unsigned file; block 1 (512 bytes) must be whole, so a short
        file gets an action-9 record that fills it."""
        body = self.header + self.records
        gap = 512 - (len(body) + 12)
        if gap > 0:
            content = gap - 8 if gap >= 8 else gap + 504
            body += struct.pack("<II", 4 + content, 9) + b"\0" * content
        return body + struct.pack("<I", 0) + END


def sign(data, key_pem):
    """The file with its signature record, signed by the private key."""
    at = data.index(LIST) + len(LIST)
    digest = hashlib.sha512(data).digest()
    with tempfile.NamedTemporaryFile() as digest_file:
        digest_file.write(digest)
        digest_file.flush()
        signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key_pem, "-rawin",
                                    "-in", digest_file.name], check=True, capture_output=True,
                                   timeout=30).stdout
    if len(signature) != 64:
        raise ValueError("not an Ed25519 signature")
    return data[:at] + struct.pack("<II", 68, SIGNATURE_ACTION) + signature + data[at:]


def main():
    if len(sys.argv) != 5 or sys.argv[1] != "sign":
        sys.exit(__doc__)
    with open(sys.argv[3], "rb") as f:
        data = f.read()
    with open(sys.argv[4] + ".tmp", "wb") as f:
        f.write(sign(data, sys.argv[2]))
    os.replace(sys.argv[4] + ".tmp", sys.argv[4])


if __name__ == "__main__":
    main()
