// libFuzzer target: any bytes as the 8255x's serial EEPROM, read by the
// driver's set-up from the chip model into a port, which is then started
// and its link brought up. Input: a byte choosing the PCI device id, then
// up to 64 little-endian words (missing ones read as an erased 0xFFFF).
#include <stddef.h>
#include <stdint.h>
#include "prom/ether/eepro/tests/EeproBench.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const uint16_t deviceIds[] = {0x1229, 0x1209, 0x1030, 0x2449};
    EeproBench bench(1, deviceIds[data[0] % 4]);
    bench.microsecondsPerRead = 1000;  // bounded waits on an odd EEPROM end soon
    for (size_t word = 0; word < bench.chip.eeprom.size(); ++word) {
        size_t at = 1 + 2 * word;
        bench.chip.eeprom[word] = at + 1 < size ? uint16_t(data[at] | data[at + 1] << 8) : 0xFFFF;
    }
    if (bench.startedPort())
        bench.linkUp();
    return 0;
}
