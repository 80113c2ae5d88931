/*
 * Formats log messages and hands them to a replaceable sender, and cleans typed text for use in
 * such messages.
 */
#include "rack/lib/network_log.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>

extern "C" {

void (*log_message_sender)(const char* text) = nullptr;

void log_message(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (log_message_sender)
        log_message_sender(text);
}

}  // extern "C"

void log_text_copy(const char* text, char* copy, size_t size) {
    size_t length = 0;
    // isprint accepts no negative value except EOF, so the cast turns bytes above 127 into
    // positive ones.
    for (; *text && length + 1 < size; ++text)
        copy[length++] = isprint(static_cast<unsigned char>(*text)) ? *text : '?';
    copy[length] = 0;
}
