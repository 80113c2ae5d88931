"""Boots the PROM images built by this tree (PROM_IMAGE_DIR) with their console
kept in TEST_LOG_DIR."""

import os

from harness.qemu import Qemu

# minboot's stack configures the board by BOOTP before the banner: a tulip on
# QEMU's user network, whose own server answers, kept off the host's network.
NETWORK = {"minboot": ["-nic", "user,model=tulip,restrict=on"]}


def boot(variant, memory, tag="", image_dir=None):
    images = image_dir or os.environ["PROM_IMAGE_DIR"]
    logs = os.environ.get("TEST_LOG_DIR", ".")
    return Qemu(os.path.join(images, variant), memory=memory,
                extra_args=NETWORK.get(variant, ()),
                log_path=os.path.join(logs, f"{tag}{variant}-m{memory}.log"), name=f"{variant} -m {memory}")
