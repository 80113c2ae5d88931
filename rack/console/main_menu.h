// The main menu (state 2), its help (3) and the quit question (4).
#pragma once
#include "rack/console/session.h"

void show_main_menu(const console_session& session);
