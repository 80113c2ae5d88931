// The frame of every screen: clear screen, a line end and the title centred
// in 80 columns; and the three footers.
#pragma once
#include "rack/console/session.h"

enum { SCREEN_WIDTH = 80 };

void screen_begin(const char* title);
// " [?] Help", " [Q] Quit".
void footer_help_quit();
// " [?]      Help", " [Q]      Quit Without Saving", and
// " [Return] Quit With Saving" with the write right.
void footer_saving(const console_session& session);
// " [Q] Quit" (help screens).
void footer_quit();
