// The network log: messages for the configured syslog destinations.
#pragma once
#include "rack/lib/console_log.h"

extern "C" {
// Formats into 256 bytes (at most 255 characters) and hands the text to
// log_message_sender; without a sender the message goes nowhere.
void log_message(const char* format, ...) RACK_PRINTF(1, 2);
extern void (*log_message_sender)(const char* text);
}

#include <stddef.h>

// Text someone typed, for a log line: printable characters only (others
// become '?'), cut to size - 1.
void log_text_copy(const char* text, char* copy, size_t size);
