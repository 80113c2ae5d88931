// libFuzzer target: block sequences for the update unpacker, on a scratch
// root emptied before each input. Commands are stubbed and pauses do not
// wait. Input: 512 bytes of block 1, then per further block one length
// byte (255 for 512 bytes, else 1 + the byte) and the block's bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "rack/vigild/command_runner.h"
#include "rack/vigild/tests/scratch_root.h"
#include "rack/vigild/update_unpack.h"

int run_chrooted(const char*, char* command) { return command[0] == 'x' ? -1 : 0; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch_root::make();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    scratch_root::empty();
    update_unpack(nullptr, 0, 0, nullptr, nullptr);
    if (size < 512)
        return 0;
    const char* initrd = nullptr;
    if (update_unpack(data, 512, 1, scratch_root::path, &initrd) != 0)
        return 0;
    uint32_t block = 2;
    for (size_t at = 512; at < size; block++) {
        size_t length = data[at] == 255 ? 512 : 1 + (size_t)data[at];
        at++;
        if (length > size - at)
            length = size - at;
        if (update_unpack(data + at, length, block, scratch_root::path, &initrd) != 0)
            break;
        at += length;
    }
    if (initrd && strlen(initrd) >= 128)
        abort();
    update_unpack(nullptr, 0, 0, nullptr, nullptr);
    return 0;
}
