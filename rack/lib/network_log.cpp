#include "rack/lib/network_log.h"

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
