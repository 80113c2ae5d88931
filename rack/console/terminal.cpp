/*
 * Builds the terminal control sequences and writes them straight to descriptor 1, without stdio
 * buffering. The callers pass 0-based positions, which become the terminal's 1-based ones here.
 * The formatting and the single write are left to write_sequence.
 */
#include "rack/console/terminal.h"

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

namespace {

constexpr size_t sequence_size = 20;

void write_sequence(const char* format, ...) __attribute__((format(printf, 1, 2)));

void write_sequence(const char* format, ...) {
    char sequence[sequence_size];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(sequence, sizeof sequence, format, args);
    va_end(args);
    if (length < 0)
        return;
    // vsnprintf returns the length it wanted, which may exceed the buffer. Clipping to 19 keeps
    // the write inside it and drops the terminator.
    if ((size_t)length >= sizeof sequence)
        length = sizeof sequence - 1;
    if (write(1, sequence, (size_t)length) < 0) {
        // The terminal is gone; the next read ends the console.
    }
}

}  // namespace

void term_reset() {
    write_sequence("\033c");
    term_clear_screen();
}
void term_goto_line(int line) { write_sequence("\033[%dd", line + 1); }
void term_goto_position(int x, int y) { write_sequence("\033[%d;%dH", y + 1, x + 1); }
void term_erase_to_end_of_line() { write_sequence("\033[K"); }
void term_cursor(int on) { write_sequence(on ? "\033[?25h" : "\033[?25l"); }
void term_normal() { write_sequence("\033[0m"); }
void term_bold() { write_sequence("\033[1m"); }
void term_underline() { write_sequence("\033[4m"); }
void term_reverse() { write_sequence("\033[7m"); }
void term_auto_wrap(int on) { write_sequence(on ? "\033[?7h" : "\033[?7l"); }
void term_auto_repeat(int on) { write_sequence(on ? "\033[?8h" : "\033[?8l"); }
// The mask keeps the digit between 0 and 7: colour 2 gives "32", and so does 10.
void term_foreground(int colour) { write_sequence("\033[3%cm", '0' + (colour & 7)); }
void term_background(int colour) { write_sequence("\033[4%cm", '0' + (colour & 7)); }
void term_blank_time(int minutes) { write_sequence("\033[9;%d]", minutes); }
// Homes the cursor first, because the erase runs from the cursor to the end.
void term_clear_screen() { write_sequence("\033[H\033[J"); }
void term_home() { write_sequence("\033[H"); }
