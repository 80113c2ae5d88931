/*
 * Stores version strings in the tail of the record itself, with nextFree marking where the next
 * copy goes. Init must run before fill, and the memory behind the record must have room for all
 * four copies.
 */
#include "prom/kernel/PromVersionRecord.h"
#include <string.h>

namespace {
// A five-character text gets length 6 and moves nextFree by 6.
char* copyString(PromVersionRecord* record, const char* text, uint32_t* length) {
    char* copy = record->nextFree;
    *length = strlen(text) + 1;
    memcpy(copy, text, *length);
    record->nextFree += *length;
    return copy;
}
}

void promVersionRecordInit(PromVersionRecord* record) {
    record->version = promVersionRecordVersion;
    record->nextFree = record->strings;
}

void promVersionRecordFill(PromVersionRecord* record, const char* version, const char* identity,
                           const char* date, const char* time) {
    record->versionString = copyString(record, version, &record->versionLength);
    record->identityString = copyString(record, identity, &record->identityLength);
    record->dateString = copyString(record, date, &record->dateLength);
    record->timeString = copyString(record, time, &record->timeLength);
}
