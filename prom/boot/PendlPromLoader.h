// Fetches the loadable PROM by TFTP into the load area and calls it.
#pragma once
#include <stdint.h>
#include "prom/boot/PendlTftp.h"
#include "prom/kernel/MemoryMap.h"

class PendlPromLoader {
public:
    // The area ends at the version record.
    static constexpr unsigned loadAreaSize = MemoryMap::versionRecord - MemoryMap::loadAddress;

    // Fetches the image and calls it; 0 only if the image returns.
    static int load();
    // Stores the next block in the load area and acknowledges it.
    static int tftpUpCall(TftpCmd command, const uint8_t* data, unsigned length, unsigned block);
    // The driver hook of start-up: nothing to start.
    static int loadDrivers() { return 0; }

    // Registers tftpUpCall, sets `module` and sends the first request; false
    // when no request could be sent.
    static bool startTransfer(uint8_t* area);

    static uint8_t* module;
    static volatile int lastFrameReceived;
};
