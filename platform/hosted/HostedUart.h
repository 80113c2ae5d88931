// The console UART (16550 at 0x3F8) with its transmitter-empty interrupt on
// line 4, for PROM programs whose console runs from a ring fed by that
// interrupt: characters are "sent" at once, so the transmitter is always
// empty and, while enabled, requests the line after each character. Output
// goes to the board's console capture and, when asked, to stdout.
#pragma once

namespace HostedUart {

// Routes the console UART's ports to the model (once per process).
void attach();

}  // namespace HostedUart
