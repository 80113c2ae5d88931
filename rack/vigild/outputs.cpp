/*
 * Turns each output's configured effect and the filter results into a relay state. The hardware is
 * written only when the wanted state differs from output_state, which keeps the switch counters
 * meaningful.
 */
#include "rack/vigild/outputs.h"

#include "rack/lib/shared_areas.h"
#include "rack/vigild/io_board.h"

namespace {

// The state that an output with EFFECT THRU or INVERT wants.
int32_t wanted_by_filters(const output_record& output, const sysstat* status) {
    // With three filters selected and two active, AND gives 0 and OR gives 1. With none selected
    // the result is 0, so OUTPUT_INVERT then wants the output on.
    int selected = 0, active = 0;
    for (int f = 0; f < FILTER_COUNT; f++) {
        if (output.filter[f] == 0)
            continue;
        selected++;
        active += status->filter_result[f] == 1;
    }
    int32_t wanted = 0;
    if (selected != 0) {
        if (output.logic == LOGIC_AND)
            wanted = active == selected;
        else if (output.logic == LOGIC_OR)
            wanted = active >= 1;
    }
    return output.effect == OUTPUT_INVERT ? !wanted : wanted;
}

// Switches the relay and keeps the local state, the shared copy and the counter in step.
void switch_output(unsigned k, int32_t state, output_record& output, sysstat* status) {
    set_output(k, state);
    output.switch_count++;
    output_state[k] = state;
    status->output_state[k] = state;
}

}  // namespace

// Starts at zero, matching the relays that io_init switches off.
int32_t output_state[OUTPUT_COUNT];

void update_outputs() {
    sysconfig* config = config_memory;
    sysstat* status = status_memory;
    for (unsigned k = 0; k < OUTPUT_COUNT; k++) {
        output_record& output = config->outputs[k];
        // With a chip-card reader configured, the door output ignores its own effect setting.
        if (k == DOOR_OUTPUT && config->aux.id == AUX_CHIPCARD_READER) {
            update_door_opener(k);
            continue;
        }
        switch (output.effect) {
        case OUTPUT_OFF:
            if (output_state[k] != 0) {
                set_output(k, 0);
                // Only a change from 1 counts as a switching; other non-zero states are cleared
                // uncounted.
                if (output_state[k] == 1)
                    output.switch_count++;
                output_state[k] = 0;
                status->output_state[k] = 0;
            }
            break;
        case OUTPUT_ON:
            if (output_state[k] == 0)
                switch_output(k, 1, output, status);
            break;
        case OUTPUT_THRU:
        case OUTPUT_INVERT: {
            int32_t wanted = wanted_by_filters(output, status);
            if (wanted != output_state[k])
                switch_output(k, wanted, output, status);
            break;
        }
        // An unknown effect leaves the output as it is.
        default:
            break;
        }
    }
}

// Writes every relay off without looking at the recorded state.
void clear_outputs() {
    for (unsigned k = 0; k < OUTPUT_COUNT; k++) {
        set_output(k, 0);
        output_state[k] = 0;
    }
}
