// The four relay outputs, driven by their configuration and the filter
// results, and output 4 as the chip-card reader's door opener.
#pragma once
#include <stdint.h>

#include "rack/lib/sysconfig.h"

enum output_effect { OUTPUT_OFF = 0, OUTPUT_ON = 1, OUTPUT_THRU = 2, OUTPUT_INVERT = 3 };
enum output_logic { LOGIC_AND = 0, LOGIC_OR = 1 };
enum { DOOR_OUTPUT = 3, READER_LED_REFUSED = 1, READER_LED_GRANTED = 2, OPENER_MAKE = 1 };

// The relays' states as this process set them (0 or 1); every change is
// mirrored into sysstat's output_state.
extern int32_t output_state[OUTPUT_COUNT];

// One pass over outputs 1-4. Switchings are counted, not time-stamped.
void update_outputs();
// All relays off and output_state 0 (sysstat's copy untouched).
void clear_outputs();
// One step of the door opener on output index `output` (always 3): the
// relay follows the access grant for OPENERTIME seconds. A grant time
// later than rack_now() counts as elapsed. The reader program gets SIGUSR1
// after each change of its LED byte.
void update_door_opener(unsigned output);
