// The version record at 0x180000 that the loaded image reads.
#pragma once
#include <stdint.h>
#include <stddef.h>

struct PromVersionRecord {
    uint32_t version;            // 0x100
    const char* versionString;
    uint32_t versionLength;      // lengths include the terminating zero
    const char* identityString;
    uint32_t identityLength;
    const char* dateString;
    uint32_t dateLength;
    const char* timeString;
    uint32_t timeLength;
    char* nextFree;
    char strings[1];             // the four strings, back to back
};

constexpr uint32_t promVersionRecordVersion = 0x100;

#if defined(__i386__)
static_assert(offsetof(PromVersionRecord, versionString) == 4, "PromVersionRecord layout");
static_assert(offsetof(PromVersionRecord, identityString) == 12, "PromVersionRecord layout");
static_assert(offsetof(PromVersionRecord, dateString) == 20, "PromVersionRecord layout");
static_assert(offsetof(PromVersionRecord, timeString) == 28, "PromVersionRecord layout");
static_assert(offsetof(PromVersionRecord, nextFree) == 36, "PromVersionRecord layout");
static_assert(offsetof(PromVersionRecord, strings) == 40, "PromVersionRecord layout");
#endif

// Sets the version word and the first free byte of a cleared record.
void promVersionRecordInit(PromVersionRecord* record);
// Appends copies of the four strings behind nextFree and points the record at them.
void promVersionRecordFill(PromVersionRecord* record, const char* version, const char* identity,
                           const char* date, const char* time);
