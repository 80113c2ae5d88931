// The I/O menu (15, help 16) and the screens of the unit's ports: outputs
// (19 to 22), inputs (23 to 25), temperatures (26 to 28), humidities (29 to
// 31), mains (32 to 34) and the mains calibration (35 to 37).
#pragma once
#include "rack/console/session.h"

enum screen_form { SCREEN_FULL, SCREEN_REFRESH };

void show_io_menu(const console_session& session);
// The I/O menu as the current state.
void back_to_io_menu(console_session& session);

// Output 4 drives the door opener while the chip-card reader is in use.
enum { DOOR_OPENER_OUTPUT = 3 };
bool door_opener_reserved(const console_session& session, int output);

void show_outputs(console_session& session);
void show_inputs(console_session& session, screen_form form);
// The temperature, humidity and mains screens: the channel screen of `state`.
void show_channels(console_session& session, int state, screen_form form);
void show_calibration(console_session& session, screen_form form);
// Where the calibration screen's Return writes the calibration file;
// tests point it elsewhere.
extern const char* calibration_file;

// Sets the output's filter flags from a list of filter numbers ("1 5 12").
void parse_filter_list(const char* text, output_record& output);
