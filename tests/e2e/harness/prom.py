"""Boots the PROM images built by this tree (PROM_IMAGE_DIR) with their console
kept in TEST_LOG_DIR."""

import os

from harness.qemu import Qemu

# Both PROMs configure the board by BOOTP before the banner: a tulip on QEMU's
# user network, whose own server answers, kept off the host's network.
USER_TULIP = ["-nic", "user,model=tulip,restrict=on"]
# A tulip on no network: BOOTP asks on and on, and the board stays up.
LONE_TULIP = ["-device", "tulip"]

# What each PROM prints once it hands the board on after its banner: its TFTP
# loader starts (slirp's BOOTP names no file, so it then resets the board).
LOADER_STARTS = r"\n\n\nLoading loadable PROM \.{10}\n"
HANDED_ON = {"netboot": LOADER_STARTS, "minboot": LOADER_STARTS}


def boot(variant, memory, tag="", image_dir=None, network=None):
    images = image_dir or os.environ["PROM_IMAGE_DIR"]
    logs = os.environ.get("TEST_LOG_DIR", ".")
    return Qemu(os.path.join(images, variant), memory=memory,
                extra_args=network if network is not None else USER_TULIP if variant in HANDED_ON else (),
                log_path=os.path.join(logs, f"{tag}{variant}-m{memory}.log"), name=f"{variant} -m {memory}")
