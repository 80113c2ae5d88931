// Terminal escape writers: each writes one sequence with one write to
// descriptor 1. The screens use only clear screen and home.
#pragma once

void term_reset();
void term_goto_line(int line);          // 0-based
void term_goto_position(int x, int y);  // 0-based column and row
void term_erase_to_end_of_line();
void term_cursor(int on);
void term_normal();
void term_bold();
void term_underline();
void term_reverse();
void term_auto_wrap(int on);
void term_auto_repeat(int on);
void term_foreground(int colour);   // 0..7
void term_background(int colour);   // 0..7
void term_blank_time(int minutes);
void term_clear_screen();
void term_home();
