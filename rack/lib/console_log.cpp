/*
 * Formats printf-style messages into fixed stack buffers and sends them out with plain write
 * calls, either to the console device or to standard output. The public functions share
 * format_into, which yields the text and the length that really fits. Console messages get a tag
 * and line ends and go through a descriptor opened for that one message; standard output is synced
 * after the text. Long messages are cut and failed writes are dropped, so callers get no error
 * back.
 */
#include "rack/lib/console_log.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern "C" {

const char* console_device = "/dev/console";

namespace {

constexpr size_t console_line_size = 256;
constexpr size_t print_out_size = 2048;
constexpr size_t centered_size = 256;

// vsnprintf, with the length clipped to what the buffer holds.
size_t format_into(char* buffer, size_t size, const char* format, va_list args) {
    // vsnprintf returns the untruncated length: 300 wanted characters in a 256-byte buffer must
    // count as 255.
    int length = vsnprintf(buffer, size, format, args);
    if (length < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return (size_t)length < size ? (size_t)length : size - 1;
}

void write_text(int fd, const char* text, size_t length) {
    if (write(fd, text, length) < 0) {
        // The console loses the message; nothing to report it to.
    }
}

// Opens the console per message: a missing device loses the line silently.
void console_write_parts(const char* const* parts, const size_t* lengths, int count) {
    // O_NOCTTY keeps the console from becoming the process's controlling terminal, and O_NONBLOCK
    // keeps a stalled one from blocking the caller.
    int fd = open(console_device, O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return;
    for (int i = 0; i < count; i++)
        write_text(fd, parts[i], lengths[i]);
    close(fd);
}

void write_synced(const char* text, size_t length) {
    write_text(1, text, length);
    fsync(1);
}

}  // namespace

void log_console(const char* format, ...) {
    char line[console_line_size];
    va_list args;
    va_start(args, format);
    size_t length = format_into(line, sizeof line, format, args);
    va_end(args);
    static const char prefix[] = "\rvigild: ";
    const char* parts[] = {prefix, line, "\r\n"};
    const size_t lengths[] = {sizeof prefix - 1, length, 2};
    console_write_parts(parts, lengths, 3);
}

void log_console_tag(const char* tag, const char* format, ...) {
    char line[console_line_size];
    va_list args;
    va_start(args, format);
    size_t length = format_into(line, sizeof line, format, args);
    va_end(args);
    const char* parts[] = {"\r", tag, ": ", line, "\r\n"};
    const size_t lengths[] = {1, strlen(tag), 2, length, 2};
    console_write_parts(parts, lengths, 5);
}

void print_out(const char* format, ...) {
    char text[print_out_size];
    va_list args;
    va_start(args, format);
    size_t length = format_into(text, sizeof text, format, args);
    va_end(args);
    write_synced(text, length);
}

void print_centered(unsigned width, const char* format, ...) {
    char text[centered_size];
    va_list args;
    va_start(args, format);
    size_t length = format_into(text, sizeof text, format, args);
    va_end(args);
    // The check also keeps the unsigned subtraction from wrapping. Width 20 and 6 characters give
    // 7 blanks.
    if (length < width) {
        for (unsigned i = 0; i < (width - length) / 2; i++)
            write_text(1, " ", 1);
    }
    write_synced(text, length);
}

}  // extern "C"
