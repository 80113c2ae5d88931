// The board hooks: revision string and reset hook.
#pragma once

const char* getBoardVersion();
// The board's own reset hook; on the PC board it does nothing.
void board_reset();
