/*
 * Fills the name and value parts of a status record. Both texts go through one bounded copy, and
 * pairCount, which selects the next free slot, must be zero before the first pair is added.
 */
#include "prom/ether/EthDriverStatus.h"
#include <string.h>

namespace {
// Copies at most size - 1 characters and always ends the text.
void copyText(char* to, uint32_t size, const char* from) {
    uint32_t i = 0;
    for (; from && from[i] && i + 1 < size; ++i)
        to[i] = from[i];
    // A null source leaves i at 0, so the whole field is zeroed; clearing the tail also removes
    // what a longer earlier text left behind.
    memset(to + i, 0, size - i);
}
}  // namespace

void ethStatusSetChipName(EthDriverStatus* status, const char* name) {
    copyText(status->chipName, sizeof status->chipName, name);
}

void ethStatusAddPair(EthDriverStatus* status, const char* name, uint32_t value) {
    if (status->pairCount >= ethStatusMaxPairs)
        return;
    EthStatusPair& pair = status->pairs[status->pairCount++];
    copyText(pair.name, sizeof pair.name, name);
    pair.value = value;
}
