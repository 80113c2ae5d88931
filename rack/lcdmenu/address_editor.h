// The address editor of the four network addresses: an edit text, a mask
// of its fields ('d' a digit, 'c' a character, 'y' the confirm field, any
// other character fixed) and a cursor that moves between fields or changes
// the one under it.
#pragma once
#include "rack/lcdmenu/panel.h"

// Starts editing the address of the shown node (types 15-18).
void start_address_edit(panel_state& panel);
// The editor's keys. mask_select returns -1, or the status to end the
// program with (the daemon could not be signalled).
int mask_select(panel_state& panel);
void mask_next(panel_state& panel);
void mask_prev(panel_state& panel);
// Shows the part of the edit text around the cursor, with the display's
// cursor blinking on it.
void mask_window(const panel_state& panel);
// Leaves the editor without storing anything.
void end_address_edit(panel_state& panel);
