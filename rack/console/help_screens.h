// The help screens of the network, user, I/O, AUX and UPS menus: a title,
// a text and a footer for each help state.
#pragma once

void show_screen_help(int help_state);
