/*
 * Lays a bounded log into a raw block and appends bytes until it is full, when an end mark
 * overwrites the last five.
 */
#include "prom/kernel/ConsoleLog.h"

ConsoleLog* consoleLogCreate(uint8_t* block) {
    // Aligns the record to four bytes: an address ending in 2 skips 2, leaving 14986 data bytes on
    // i386.
    uint32_t skipped = (4 - (reinterpret_cast<uintptr_t>(block) & 3)) & 3;
    auto* log = reinterpret_cast<ConsoleLog*>(block + skipped);
    log->size = consoleLogAllocation - sizeof(ConsoleLog) - skipped;
    log->used = consoleLogFirstUsed;
    log->data = reinterpret_cast<uint8_t*>(log + 1);
    return log;
}

void consoleLogByte(ConsoleLog* log, uint8_t byte) {
    if (log->used >= log->size)
        return;
    log->data[log->used++] = byte;
    if (log->used == log->size) {
        static const uint8_t fullMark[] = {'\n', '\r', '#', '\n', '\r'};
        for (uint32_t i = 0; i < sizeof fullMark; ++i)
            log->data[log->size - sizeof fullMark + i] = fullMark[i];
    }
}
