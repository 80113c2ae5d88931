// The AUX port's screens below the I/O menu: the device choice (43, help
// 44), the chip-card reader (38, open time 39, help 40) and the UPS menu
// with its screens (41, help 42).
#pragma once
#include "rack/console/session.h"
#include "rack/lib/ups_status.h"

// The device name of a record's id, as the device table has it.
const char* aux_device_name(const aux_device& record);

// The AUX screen with the first device selected.
void open_aux_screen(console_session& session);
void show_aux_screen(const console_session& session);
void show_chipcard_reader(const console_session& session);
void show_ups_menu();

enum ups_screen {
    UPS_IDENTITY,
    UPS_INPUT,
    UPS_OUTPUT,
    UPS_BATTERY,
    UPS_BYPASS,
    UPS_ALARM,
    UPS_CONFIG,
    UPS_TEST,
};
// One UPS screen from the working copy's ups_status (the input screen
// first sets an APC's line count to 1).
void show_ups_screen(ups_status& status, ups_screen screen);

// Whether the model's query table has a command for the variable.
bool ups_var_supported(const ups_status& status, int variable);
