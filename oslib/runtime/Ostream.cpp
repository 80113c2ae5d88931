/*
 * Formats text and numbers for the console, with every character leaving through put as a one-byte
 * write to descriptor 1. Unsigned values and pointers take the hexadecimal path, signed ones the
 * decimal path, and both end in writeNumber.
 */
#include "oslib/runtime/Ostream.h"
#include <stddef.h>
#include <stdint.h>

extern "C" int write(int descriptor, const void* buffer, size_t count);

namespace {
constexpr int consoleDescriptor = 1;

// Writes the digits of value in the base, after the prefix.
Ostream& writeNumber(Ostream& stream, const char* prefix, uint32_t value, uint32_t base) {
    // Room for the longest case, the ten decimal digits of 4294967295; hexadecimal needs at most
    // eight.
    char digits[12];
    int n = 0;
    // The body runs before the test, so 0 still yields one digit.
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value);
    stream << prefix;
    // Digits were collected lowest first and are sent backwards: 0x1f is stored as 'f', '1' and
    // printed as "0x1f".
    while (n)
        stream.put(digits[--n]);
    return stream;
}

Ostream& writeHex(Ostream& stream, uint32_t value) { return writeNumber(stream, "0x", value, 16); }

Ostream& writeSigned(Ostream& stream, int32_t value) {
    // Negating as unsigned avoids overflow for the smallest value: -2147483648 becomes 2147483648
    // behind the "-".
    if (value < 0)
        return writeNumber(stream, "-", 0u - static_cast<uint32_t>(value), 10);
    return writeNumber(stream, "", static_cast<uint32_t>(value), 10);
}
}  // namespace

Ostream& Ostream::put(char c) {
    write(consoleDescriptor, &c, 1);
    return *this;
}

Ostream& Ostream::operator<<(const char* text) {
    // A null pointer prints nothing, just as an empty string does.
    while (text && *text)
        put(*text++);
    return *this;
}

Ostream& Ostream::operator<<(unsigned int value) { return writeHex(*this, value); }
Ostream& Ostream::operator<<(unsigned long value) { return writeHex(*this, value); }
Ostream& Ostream::operator<<(unsigned short value) { return writeHex(*this, value); }
Ostream& Ostream::operator<<(void* value) { return writeHex(*this, reinterpret_cast<uintptr_t>(value)); }
Ostream& Ostream::operator<<(int value) { return writeSigned(*this, value); }
Ostream& Ostream::operator<<(long value) { return writeSigned(*this, value); }
Ostream& Ostream::operator<<(short value) { return writeSigned(*this, value); }
