/*
 * Adds an entry to the shared message ring, overwriting the oldest when it is full.
 */
#include "rack/vigild/message_ring.h"

#include <string.h>

#include "rack/lib/rack_clock.h"
#include "rack/lib/shared_areas.h"

void insert_message(int32_t code, int32_t priority, const char* text) {
    sysstat* status = status_memory;
    // Written without arithmetic on the shared words that could overflow.
    int32_t newest = status->ring_index;
    // Slot 14 is followed by 0, and an index outside 0-14 also restarts at 0.
    int32_t index = newest >= 0 && newest < MESSAGE_SLOTS - 1 ? newest + 1 : 0;
    int32_t count = status->message_count < MESSAGE_SLOTS ? status->message_count + 1 : MESSAGE_SLOTS;
    message_entry& entry = status->message_ring[index];
    entry.code = code;
    entry.time = (uint32_t)rack_now();
    entry.priority = priority;
    entry.acknowledged = 0;
    memset(entry.text, 0, sizeof entry.text);
    // The memset supplies the terminating zero that strncpy omits for long texts.
    strncpy(entry.text, text, MESSAGE_TEXT_MAX - 1);
    status->ring_index = index;
    status->message_count = count;
}
