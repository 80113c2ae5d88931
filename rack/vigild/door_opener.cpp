#include <signal.h>

#include "rack/lib/rack_clock.h"
#include "rack/lib/reader_signal.h"
#include "rack/lib/shared_areas.h"
#include "rack/vigild/io_board.h"
#include "rack/vigild/outputs.h"

void update_door_opener(unsigned output) {
    reader_block& reader = config_memory->reader;
    time_t now = rack_now();
    // A grant time in the future (the clock was set back during an
    // opening) counts as elapsed, as -1 and 0 do.
    time_t elapsed = now - (time_t)reader.grant_time;
    if (elapsed >= reader.opener_time || elapsed < 0) {
        reader.access_granted = 0;
        reader.grant_time = -1;
    } else {
        reader.access_granted = 1;
    }
    int32_t wanted = reader.opener_logic == OPENER_MAKE ? reader.access_granted : !reader.access_granted;
    if (output >= OUTPUT_COUNT || wanted == output_state[output])
        return;
    output_state[output] = wanted;
    status_memory->output_state[output] = wanted;
    set_output(output, wanted);
    reader.led_colour = reader.access_granted ? READER_LED_GRANTED : READER_LED_REFUSED;
    signal_reader(reader.reader_pid, SIGUSR1);
}
