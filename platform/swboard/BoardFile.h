// A board file sets the simulated board's fault knobs, one per line ('#'
// starts a comment):
//   dram|sram|lunbic stuck_high HEX | stuck_low HEX | alias HEX | bad_words ADDR COUNT
//   vmq no_interrupts | mask_stuck | irq_line_dead | cause_stuck HEX
//   plug_word HEX | pcdat HEX | pddat HEX | immr HEX
//   cpcr stuck | cpcr polls N
//   d31|dd27 absent | stuck tos|thyst | temperature N
//   glink id HEX | stuck_high HEX | stuck_low HEX
//   relay busy
//   switch N dead|wrong_id|slow
//   memory_list no_vmq
#pragma once
#include <istream>
#include <string>
#include "platform/swboard/Board.h"

namespace swboard {

// Returns false with `error` set (and the line number) on a line it cannot read.
bool parse_board(std::istream& in, Board& board, std::string& error);

} // namespace swboard
