/*
 * Walks a circular array of messages whose newest entry is at ring_index and whose fill is
 * message_count. The validity test underlies the rest: searches and counts pass over slots that
 * hold nothing. The functions only read the sysstat they are given, so the caller decides how
 * fresh it is and whether a lock is needed.
 */
#include "rack/lcdmenu/message_walk.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr long minute = 60, hour = 3600, day = 86400;
constexpr int text_shown = 15;

// In C++ the remainder of -1 is -1, so MESSAGE_SLOTS is added before the second remainder and slot
// -1 becomes the last slot.
int wrap(int slot) { return ((slot % MESSAGE_SLOTS) + MESSAGE_SLOTS) % MESSAGE_SLOTS; }

// With ring_index 1 and four messages the sum is -2, which wraps to MESSAGE_SLOTS - 2.
int oldest_slot(const sysstat& status) { return wrap(status.ring_index - status.message_count + 1); }

bool unacknowledged(const sysstat& status, int slot) {
    return message_slot_valid(status, slot) && !status.message_ring[slot].acknowledged;
}

// Searches from `start` in steps of `step` (-1 older, +1 newer) for an
// unacknowledged message, at most count steps; an invalid start restarts
// at `restart`. -1 when there is none.
int search(const sysstat& status, int start, int step, int restart) {
    int slot = message_slot_valid(status, wrap(start)) ? wrap(start) : restart;
    for (int n = 0; n < status.message_count && n < MESSAGE_SLOTS; n++) {
        if (unacknowledged(status, slot))
            return slot;
        slot = wrap(slot + step);
    }
    return -1;
}

// The fallback slot may hold an acknowledged message, so a caller cannot take the result as
// unacknowledged.
int ring_index_or(int found, const sysstat& status) { return found >= 0 ? found : wrap(status.ring_index); }

}  // namespace

bool message_slot_valid(const sysstat& status, int slot) {
    if (slot < 0 || slot >= MESSAGE_SLOTS || status.ring_index < 0 || status.message_count <= 0)
        return false;
    if (status.message_count >= MESSAGE_SLOTS)
        return true;
    int oldest = oldest_slot(status);
    int newest = wrap(status.ring_index);
    // When the messages run over the array's end, oldest is larger than newest and valid slots lie
    // on both sides of the gap.
    return oldest <= newest ? slot >= oldest && slot <= newest : slot >= oldest || slot <= newest;
}

int count_unacknowledged(const sysstat& status) {
    int count = 0;
    for (int slot = 0; slot < MESSAGE_SLOTS; slot++)
        count += unacknowledged(status, slot);
    return count;
}

int refresh_shown_slot(const sysstat& status, int shown) {
    if (unacknowledged(status, shown))
        return shown;
    return ring_index_or(search(status, shown, -1, wrap(status.ring_index)), status);
}

int older_unacknowledged(const sysstat& status, int shown) {
    return ring_index_or(search(status, shown - 1, -1, wrap(status.ring_index)), status);
}

int newer_unacknowledged(const sysstat& status, int shown) {
    return ring_index_or(search(status, shown + 1, +1, oldest_slot(status)), status);
}

void message_age_text(long seconds, char text[AGE_TEXT_SIZE]) {
    // 3599 seconds give "59m" and 3600 give "01h"; a negative age gives "00s".
    if (seconds >= day)
        snprintf(text, AGE_TEXT_SIZE, "%02ldd", seconds / day);
    else if (seconds >= hour)
        snprintf(text, AGE_TEXT_SIZE, "%02ldh", seconds / hour);
    else if (seconds >= minute)
        snprintf(text, AGE_TEXT_SIZE, "%02ldm", seconds / minute);
    else
        snprintf(text, AGE_TEXT_SIZE, "%02lds", seconds < 0 ? 0 : seconds);
}

void message_line(const sysstat& status, int slot, int unacknowledged, time_t now, char line[LINE_SIZE]) {
    if (slot < 0 || slot >= MESSAGE_SLOTS) {
        // the unit's own text, kept as stored logs and peers match it
        snprintf(line, LINE_SIZE, "%d msg (unkown)", unacknowledged);
        return;
    }
    const message_entry& message = status.message_ring[slot];
    char age[AGE_TEXT_SIZE];
    message_age_text((long)(now - (time_t)message.time), age);
    int text_length = (int)strnlen(message.text, sizeof message.text);
    char whole[AGE_TEXT_SIZE + text_shown + 16];
    // A two-digit count, a three-character age and two spaces take 7 columns, which leaves 9 for
    // the text after the cut to 16.
    snprintf(whole, sizeof whole, "%02d %-3s %-9.*s", unacknowledged ? unacknowledged : MESSAGE_SLOTS, age,
             text_length < text_shown ? text_length : text_shown, message.text);
    snprintf(line, LINE_SIZE, "%.16s", whole);
}
