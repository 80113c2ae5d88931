// libFuzzer target: any bytes as a software-update file arriving in 512-byte
// TFTP blocks, staged and hashed, its signature record checked against a
// fixed test key and, when good, unpacked on a scratch root emptied before
// each input. Commands are stubbed and pauses do not wait.
#define _XOPEN_SOURCE 700
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "rack/lib/console_log.h"
#include "rack/lib/rack_clock.h"
#include "rack/vigild/command_runner.h"
#include "rack/vigild/update_signature.h"
#include "rack/vigild/update_unpack.h"

int run_chrooted(const char*, char*) { return 0; }

namespace {

constexpr size_t block_size = 512;
char root[] = "/tmp/update-signature-fuzz-XXXXXX";

int remove_entry(const char* path, const struct stat*, int, struct FTW* at) {
    if (at->level > 0)
        remove(path);
    return 0;
}

void no_sleep(unsigned) {}

void remove_root() {
    nftw(root, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    rmdir(root);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    console_device = "/dev/null";
    update_key_path = UPDATE_FUZZ_KEY;
    if (!mkdtemp(root) || !update_key_installed())
        abort();
    rack_sleep_source = no_sleep;
    atexit(remove_root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nftw(root, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    update_unpack(nullptr, 0, 0, nullptr, nullptr);
    if (update_stage_open(root) != 0)
        abort();
    bool staged = true;
    // As TFTP carries it: a short last block, empty when the length is a multiple of 512.
    for (size_t at = 0, number = 1; staged; at += block_size, number++) {
        size_t length = size - at < block_size ? size - at : block_size;
        staged = update_stage_block(data + at, length, (uint32_t)number) == 0;
        if (length < block_size)
            break;
    }
    if (staged) {
        const char* initrd = nullptr;
        update_stage_finish(root, &initrd);
    }
    update_unpack(nullptr, 0, 0, nullptr, nullptr);
    update_stage_reset();
    return 0;
}
