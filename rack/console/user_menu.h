// User administration (66), its help (67), the add prompts (68 to 70) and
// the learn and unlearn questions of a user's chip card (71, 72).
#pragma once
#include "rack/console/session.h"

void show_user_admin(const console_session& session, int selected);

// Whether a new user's name or password can be stored: the configuration
// file keeps "USER=name password right" split at blanks, so neither may
// be empty or hold a blank.
bool user_text_storable(const char* text);
