// The two TFTP screens: update (86, prompts 88, 89, help 90) and
// configuration (91, prompts 92, 93, help 94). The console writes the file
// name, the server and a request code into the transfer record of sysstat
// under its lock, signals the daemon and shows what the daemon writes back.
#pragma once
#include "rack/console/session.h"

void show_tftp_update(const console_session& session);
void show_tftp_config(const console_session& session);
// The text of a transfer_error (both screens).
const char* transfer_error_text(int error);
