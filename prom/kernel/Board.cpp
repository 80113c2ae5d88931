/*
 * Supplies a constant string, which bootmain stores as the board revision, and an empty reset
 * hook.
 */
#include "prom/kernel/Board.h"

const char* getBoardVersion() { return "PC board"; }
void board_reset() {}
