/*
 * Starts a TFTP transfer, sleeps until the last block is stored, then jumps to the first byte of
 * the load area. The blocks arrive through tftpUpCall while load() waits, and lastFrameReceived is
 * the only signal between the two.
 */
#include "prom/boot/PendlPromLoader.h"
#include <string.h>
#include "prom/boot/BoardReset.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/Cpu.h"

uint8_t* PendlPromLoader::module;
volatile int PendlPromLoader::lastFrameReceived;

bool PendlPromLoader::startTransfer(uint8_t* area) {
    // The callback, the target and the cleared flag must be in place before getFile(), whose
    // answer uses them.
    PendlTftp::regiterUpCall(tftpUpCall);
    module = area;
    lastFrameReceived = 0;
    return PendlTftp::getFile() != -1;
}

int PendlPromLoader::load() {
    Koral_driverPrintf("\n\n\nLoading loadable PROM ..........\n\n\n");
    if (!startTransfer(reinterpret_cast<uint8_t*>(MemoryMap::loadAddress)))
        bootBoardReset("loadable PROM not requested");
    // The transfer runs in signals and timeouts meanwhile.
    cpuEnableInterrupts();
    while (!lastFrameReceived)
        cpuHalt();
    reinterpret_cast<void (*)()>(module)();
    return 0;
}

int PendlPromLoader::tftpUpCall(TftpCmd command, const uint8_t* data, unsigned length, unsigned block) {
    if (command != TftpData) {
        Koral_driverPrintf("Erroneous upCall cmd. Cmd= %d\n", static_cast<int>(command));
        return -1;
    }
    // Blocks count from 1: block 1 goes to offset 0, block 3 to 2 * blockSize. Block 0 would wrap
    // below zero and is refused.
    unsigned offset = (block - 1) * PendlTftp::blockSize;
    if (block == 0 || offset + length > loadAreaSize) {
        Koral_driverPrintf("Loadable PROM larger than the load area (%u bytes)\n", loadAreaSize);
        bootBoardReset("loadable PROM too large");
    }
    memcpy(module + offset, data, length);
    if (PendlTftp::sendAck(block) == -1)
        bootBoardReset("acknowledgement not sent");
    // A short block ends the image, even one of length 0. The flag is set after the
    // acknowledgement, so the image is not entered before that was sent.
    if (length < PendlTftp::blockSize)
        lastFrameReceived = 1;
    return 0;
}
