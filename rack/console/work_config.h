// The working copy `tmpconfig` (session.work): its copy-in under the
// configuration lock, the refresh of its live values and the shadows of
// what the live screens show.
#pragma once
#include "rack/console/session.h"

// Copies sysconfig into the working copy and the snapshot under the lock
// (10 attempts). 0, or -1 after its message: the lock is busy, or a field
// that the menus write changed while it was copied.
int get_work_config(console_session& session);

// Copies the live values (sensor values, mains voltage and raw value, the
// inputs' state, change count and alert-reset request, each filter's
// effect and confirm request except the filter being configured) from
// sysconfig into the working copy and the snapshot. Returns 0.
int refresh_work_status(console_session& session);

// Takes the shadows: the message count, each message's time and
// acknowledged flag, each filter's result, disabled word and confirmed byte.
void take_live_shadows(console_session& session);
