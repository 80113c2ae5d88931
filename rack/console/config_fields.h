// The fields of sysconfig that the console's write-backs own, as byte
// ranges. Each address, text, community, flag, description, output's
// settings and filter field is its own field; a destination list with its
// count, the calibration block and the user table with its count are one
// field each.
#pragma once
#include <stddef.h>

#include <vector>

#include "rack/lib/sysconfig.h"

struct config_field {
    size_t offset;
    size_t size;
};

// Addresses, BOOTP flag, texts, communities, access, auth traps, the two
// destination lists, message-log flag (network, log service and SNMP menus).
std::vector<config_field> network_fields();
// Descriptions, output settings, calibration block, requested AUX id, door logic and time.
std::vector<config_field> io_fields();
// One filter's fields (0-based), without its confirm request.
std::vector<config_field> filter_fields(int filter);
// The user count and table.
std::vector<config_field> user_fields();
// One input's alert-reset request (0-based).
std::vector<config_field> alert_reset_fields(int input);
// Everything the menus write under the lock: network, I/O, all filters, users.
std::vector<config_field> locked_menu_fields();

bool field_differs(const sysconfig& a, const sysconfig& b, const config_field& field);
// Copies one field from `from` to `to`.
void copy_field(sysconfig& to, const sysconfig& from, const config_field& field);
