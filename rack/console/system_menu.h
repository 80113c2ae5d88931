// The system menu (83) with its help, the erase and reboot questions (17,
// 18) and the time and date prompts (84, 85).
#pragma once
#include "rack/console/session.h"

void show_system_menu(const console_session& session);
// Reads a completed time ("%u:%u:%u") or date ("%u/%u/%u") line, normalises
// it with timegm and sets the clocks; prints the outcome and pauses.
void apply_clock_entry(const char* line, bool date);
