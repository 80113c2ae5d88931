// Binds the monitor's hardware seam to a simulated board and its PROM.
#pragma once
#include "platform/swboard/Board.h"
#include "platform/swboard/Prom.h"

namespace swboard {

// The board and PROM that the monitor's accesses and calls reach from now on.
void attach(Board& board, Prom& prom);

// Runs the monitor as the PROM would: calls its entry and gets control back.
// Returns 0 when it returned, 2 when the console input ended, 3 when it halted.
int run_monitor(std::string* halt_reason = nullptr);

} // namespace swboard
