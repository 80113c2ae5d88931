"""The modules the multicast loading runs send: pattern bytes by seed, written
as files the load server's manifest names."""

import os

# name, size, seed: 64 bytes, 1 MB and 4 MB.
MODULES = (("m64", 64, 1), ("m1m", 1 << 20, 2), ("m4m", 4 << 20, 3))


def pattern(size, seed):
    return bytes((i * 7 + seed * 13 + (i >> 8)) & 0xFF for i in range(size))


def write_modules(folder, prefix):
    """Writes MODULES as `folder`/`prefix`-NAME.bin; their paths in order."""
    paths = []
    for name, size, seed in MODULES:
        path = os.path.join(folder, f"{prefix}-{name}.bin")
        with open(path, "wb") as f:
            f.write(pattern(size, seed))
        paths.append(path)
    return paths
