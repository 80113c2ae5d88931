// A minimal character output stream on descriptor 1, the drivers' console.
// It has no data and a trivial constructor, so a module may keep a static
// `console` object without needing static constructors.
#pragma once

class Ostream {
public:
    Ostream& put(char c);
    Ostream& operator<<(char c) { return put(c); }
    Ostream& operator<<(unsigned char c) { return put(static_cast<char>(c)); }
    Ostream& operator<<(const char* text);
    Ostream& operator<<(unsigned int value);   // "0x%x"
    Ostream& operator<<(unsigned long value);  // "0x%x"
    Ostream& operator<<(unsigned short value); // "0x%x"
    Ostream& operator<<(void* value);          // "0x%x"
    Ostream& operator<<(int value);            // "%d"
    Ostream& operator<<(long value);           // "%d"
    Ostream& operator<<(short value);          // "%d"
    Ostream& operator<<(Ostream& (*manipulator)(Ostream&)) { return manipulator(*this); }
};

static_assert(__is_trivially_constructible(Ostream), "Ostream needs no static constructor");
