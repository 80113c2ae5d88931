// libFuzzer target: any bytes as a software-update file arriving in 512-byte
// TFTP blocks, staged and hashed, its signature record checked against a
// fixed test key and, when good, unpacked on a scratch root emptied before
// each input. Commands are stubbed and pauses do not wait.
#include <stdint.h>
#include <stdlib.h>

#include "rack/lib/console_log.h"
#include "rack/vigild/command_runner.h"
#include "rack/vigild/tests/scratch_root.h"
#include "rack/vigild/update_signature.h"
#include "rack/vigild/update_unpack.h"

int run_chrooted(const char*, char*) { return 0; }

namespace {
constexpr size_t block_size = 512;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    console_device = "/dev/null";
    update_key_path = UPDATE_FUZZ_KEY;
    if (!update_key_installed())
        abort();
    scratch_root::make();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    scratch_root::empty();
    update_unpack(nullptr, 0, 0, nullptr, nullptr);
    if (update_stage_open(scratch_root::path) != 0)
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
        update_stage_finish(scratch_root::path, &initrd);
    }
    update_unpack(nullptr, 0, 0, nullptr, nullptr);
    update_stage_reset();
    return 0;
}
