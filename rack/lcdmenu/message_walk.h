// The message ring as the panel walks it: which slots hold messages, which
// are unacknowledged, the slot to show and its line.
#pragma once
#include <time.h>

#include "rack/lcdmenu/menu_tree.h"
#include "rack/lib/sysstat.h"

// A slot holds a message: the ring is full, or the slot lies between the
// oldest slot and the ring index.
bool message_slot_valid(const sysstat& status, int slot);
int count_unacknowledged(const sysstat& status);
// The slot to keep showing: `shown` while it is valid and unacknowledged,
// else the next older unacknowledged one, else the ring index.
int refresh_shown_slot(const sysstat& status, int shown);
// The next key: the next older unacknowledged message; the previous key:
// the next newer one (the ring index when there is none).
int older_unacknowledged(const sysstat& status, int shown);
int newer_unacknowledged(const sysstat& status, int shown);
// "59s", "01h", "01d": the age in the largest whole unit.
enum { AGE_TEXT_SIZE = 24 };
void message_age_text(long seconds, char text[AGE_TEXT_SIZE]);
// The line of slot `slot` with `unacknowledged` messages, at time `now`.
void message_line(const sysstat& status, int slot, int unacknowledged, time_t now, char line[LINE_SIZE]);
