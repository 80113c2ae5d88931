// The filter menus: the live selection list (45, help 46) with the
// confirm and disable keys, and one filter's configuration (47, help 48,
// description 49, reactivation time 65) over the working copy. The input
// sub-screens are filter_inputs.h.
#pragma once
#include <stdint.h>

#include "rack/console/session.h"

// The list of the 12 filters from the areas; in refresh mode only the rows,
// and only while the changed flag is set. Either way the changed flag is
// then set when an effect differs from the working copy's, or a result,
// confirmed byte or disabled word from its shadow.
void show_filter_selection(console_session& session, bool full);
// The configuration of `filter` (0-based) from the working copy.
void show_filter_config(const console_session& session, int filter);
// Back to the configuration of the filter whose sub-screens are open.
void back_to_filter_config(console_session& session);
// The cycle of the effects, trap modes, priorities and threshold modes:
// 0 -> 1 -> 2 -> 0, any other value to 0.
int32_t next_of_three(int32_t value);
