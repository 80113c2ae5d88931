// Drives port 0x1B0 from both of its users for the end-to-end tests:
//
//   panel_port_stress text          LCD text in a loop until killed
//   panel_port_stress pulses N      N auxiliary-voltage reset pulses
//   panel_port_stress counters      "writes N pulses P low-writes W line L": the
//                                   board's writes to 0x1B0, its pulses, its
//                                   writes while the reset line was low, the line
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rack/rackio/rackio.h"
#include "rack/rackio/rackio_backend.h"
#include "platform/rackio/sim_board.h"
#include "rack/lcdmenu/lcd.h"
#include "rack/vigild/io_board.h"

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "text") == 0) {
        lcd_ports.set_scheduler = [] { return 0; };
        if (lcd_init() != 0)
            return 1;
        for (unsigned n = 0;; n++)
            lcd_write_text(n % 2 ? "abcdefghijklmnop" : "ABCDEFGHIJKLMNOP");
    }
    if (argc >= 3 && strcmp(argv[1], "pulses") == 0) {
        rackio_permit(rackio::port_base, rackio::port_count, 1);
        for (long n = atol(argv[2]); n > 0; n--)
            aux_voltage_reset();
        printf("done\n");
        return 0;
    }
    if (argc >= 2 && strcmp(argv[1], "counters") == 0) {
        const char* path = rackio_sim_path();
        sim_board* board = path ? sim_board_attach(path) : nullptr;
        if (!board)
            return 1;
        sim_board copy;
        sim_snapshot(board, &copy);
        printf("writes %u pulses %u low-writes %u line %d\n", copy.writes[0], copy.aux_voltage_resets,
               copy.writes_while_reset_low,
               (copy.latch[0] & rackio::aux_voltage_reset) != 0);
        return 0;
    }
    fprintf(stderr, "usage: panel_port_stress text | pulses N | counters\n");
    return 2;
}
