// libFuzzer target: any bytes as a Tulip serial ROM, parsed into ports and
// their media blocks on the chip model, then the first port started and its
// link brought up. Input: a byte choosing the chip (bit 0: 21140, else
// 21143), then the ROM's 128 bytes (missing ones read as 0).
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <vector>
#include "prom/ether/tulip/tests/TulipBench.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    std::vector<uint8_t> rom(TulipSROM::bytes, 0);
    memcpy(rom.data(), data + 1, size - 1 < rom.size() ? size - 1 : rom.size());
    TulipBench bench(rom, data[0] & 1 ? 0x0009 : 0x0019);
    bench.microsecondsPerRead = 1000;  // bounded waits on a ROM's odd media end soon
    if (bench.startedPort())
        bench.phyLinkUp();
    return 0;
}
