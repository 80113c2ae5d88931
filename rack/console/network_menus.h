// The network menu (5, help 6, address prompts 7 to 10) with the log
// service (11 to 14) and SNMP (73 to 82) screens below it.
#pragma once
#include "rack/console/session.h"

void show_network_config(const console_session& session);
void show_log_service(const console_session& session);
void show_snmp_config(const console_session& session);

// The network screen as the current state.
void back_to_network(console_session& session);
