// The live message log (95): the ring of sysstat newest first, with the
// acknowledgement written straight into the area.
#pragma once
#include "rack/console/session.h"

// In refresh mode the screen is drawn (in full, with the shorter heading)
// only while the changed flag is set. Either way the changed flag is then
// set when the count, or a shown slot's time or acknowledged flag, differs
// from its shadow.
void show_message_log(console_session& session, bool full);
// The ring slot (0-14) of row `row` (0 = newest).
int message_slot(int32_t ring_index, int row);
