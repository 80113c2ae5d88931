// The console log the loaded image finds through the PromDb key "TCMem",
// whose 4-byte value is the record's address.
#pragma once
#include <stdint.h>
#include <stddef.h>

struct ConsoleLog {
    uint32_t size;   // capacity of data
    uint32_t used;   // starts at 8
    uint8_t* data;   // the bytes behind the record
};

constexpr uint32_t consoleLogAllocation = 15000;
constexpr uint32_t consoleLogFirstUsed = 8;
constexpr char consoleLogKey[] = "TCMem";

#if defined(__i386__)
static_assert(sizeof(ConsoleLog) == 12, "ConsoleLog is three words");
static_assert(offsetof(ConsoleLog, used) == 4 && offsetof(ConsoleLog, data) == 8, "ConsoleLog layout");
#endif

// Lays the record out in a block of consoleLogAllocation bytes.
ConsoleLog* consoleLogCreate(uint8_t* block);
// Records one byte; a full log marks its end and records nothing more.
void consoleLogByte(ConsoleLog* log, uint8_t byte);
