// netboot for the TFTP modes benchmark: in place of the loader it fetches
// one file from the "TftpServer" BOOTP named with TftpHandler, in turbo and
// then in octet mode, prints each transfer's size and time on the PROM's
// microsecond clock, and ends the run through isa-debug-exit.
#include "prom/boot/TftpHandler.h"
#include "prom/driverapi/DottedAddress.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PortIo.h"
#include "prom/kernel/StartupSteps.h"
#include <stdint.h>

#ifndef TFTP_BENCH_FILE
#define TFTP_BENCH_FILE "bench.bin"
#endif

namespace {
constexpr uint16_t debugExitPort = 0xF4;
constexpr uint8_t doneValue = 0x10, failedValue = 0x11;
// Memory the PROM leaves free below its heap at 32 MB.
constexpr uint32_t bufferStart = 0x1000000;
constexpr unsigned bufferLength = 0x1000000;

bool fetch(uint32_t server, int octet) {
    TftpHandler handler;
    handler.connect(server, octet);
    uint32_t start = Koral_driverGetTimerUsValue();
    if (handler.get(TFTP_BENCH_FILE, reinterpret_cast<char*>(bufferStart), bufferLength) != 0)
        return false;
    int bytes = handler.getDone();
    uint32_t elapsed = Koral_driverGetTimerUsValue() - start;
    Koral_driverPrintf("TFTPBENCH: %s %d bytes in %u us\n", octet ? "octet" : "turboOctet", bytes, elapsed);
    return bytes > 0;
}

void runBench() {
    char* text = nullptr;
    uint32_t server = 0;
    bool ok = Koral_driverPromDb_getStr("TftpServer", &text) == 0 && text &&
              parseDottedAddress(text, reinterpret_cast<uint8_t*>(&server));
    if (!ok)
        Koral_driverPrintf("TFTPBENCH: no TftpServer\n");
    ok = ok && fetch(server, 0) && fetch(server, 1);
    outb(debugExitPort, ok ? doneValue : failedValue);
}

struct InstallBench {
    InstallBench() { loadableImageLoader = runBench; }
} installBench;
}  // namespace
