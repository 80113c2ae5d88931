// One-line messages to the system console and the printers of standard output.
// log_console is exported by name from vigild and webcgi: keep it extern "C".
#pragma once

#define RACK_PRINTF(f, a) __attribute__((format(printf, f, a)))

extern "C" {
// The console device; tests point it at a terminal of their own.
extern const char* console_device;

// "\rvigild: " text "\r\n" on the console, the device opened per line.
void log_console(const char* format, ...) RACK_PRINTF(1, 2);
// "\r" tag ": " text "\r\n".
void log_console_tag(const char* tag, const char* format, ...) RACK_PRINTF(2, 3);
// Formatted text to descriptor 1, then synced to the device.
void print_out(const char* format, ...) RACK_PRINTF(1, 2);
// Like print_out, preceded by the blanks that centre the text in `width`.
void print_centered(unsigned width, const char* format, ...) RACK_PRINTF(2, 3);
}
