// The five input sub-screens of one filter's configuration, over the
// working copy: digital/alert/UPS inputs (50), temperature (51, thresholds
// 52, 53), humidity (54, 55, 56), mains (57, 58, 59) and feedback (60,
// source 61, delay 62, hold 63). "Q" goes back to the configuration.
#pragma once
#include "rack/console/session.h"

// Opens the sub-screen of `screen_state` for session.selected_filter with
// its first channel selected.
void open_filter_inputs(console_session& session, int screen_state);
// Draws the sub-screen of `screen_state` with session.selected as the channel.
void show_filter_inputs(const console_session& session, int screen_state);
