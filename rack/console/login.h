// Login against the user table of sysconfig: the login-name and password
// states, their counters and texts.
#pragma once
#include <stdint.h>

#include "rack/console/session.h"

// At start: the main menu with the write right when there are no users,
// else the "Login: " prompt.
void start_login(console_session& session);
// One key of the login-name or password state.
void login_key(console_session& session, uint8_t key);
// Called on every refused login: a line on the system console and in the
// network log with the name as typed (control bytes shown as '?'), never
// the password.
int log_login_event(const char* text, const char* name, int attempts);
