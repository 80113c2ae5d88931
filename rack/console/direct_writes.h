// Writes straight into the shared areas: no working copy, no write-back,
// no lock, no signal; the daemon polls these fields. Each needs the write
// right and returns 1 when written, 0 without the right.
#pragma once
#include "rack/console/session.h"

// Filter selection "C": the filter's confirm request in sysconfig and its
// confirmed byte in sysstat (0-based filter).
int request_filter_confirm(console_session& session, int filter);
// Message log "A": the entry's acknowledged word (slot 0 to 14).
int acknowledge_message(console_session& session, int slot);
// Chip-card reader "O": the door's open-now time is the current time.
int request_door_open(console_session& session);
// Chip-card reader Return: door logic and open time from the working copy
// (which then also count as written for the I/O write-back).
int write_door_settings(console_session& session);
