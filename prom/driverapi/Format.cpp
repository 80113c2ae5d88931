/*
 * Walks the format once, copying plain characters and parsing each conversion into a small record
 * that the number and text writers use for padding. Output passes through a sink that counts every
 * character but stores only those that fit, so the full length is known even when the text is cut.
 * Arguments are taken from the list in the order the format names them, a '*' width or precision
 * before its value.
 */
#include "prom/driverapi/Format.h"

namespace {

struct Sink {
    char* buffer;
    uint32_t size;
    uint32_t length;  // characters the whole text needs

    void put(char c) {
        // Keeps the last byte for the terminator, and with size 0 stores nothing. With size 4,
        // "abcdef" stores "abc" while length goes on to 6.
        if (length + 1 < size)
            buffer[length] = c;
        ++length;
    }
    void repeat(char c, int n) {
        for (; n > 0; --n)
            put(c);
    }
};

struct Conversion {
    bool leftAlign = false;
    bool zeroPad = false;
    bool alternate = false;
    bool plus = false;
    bool space = false;
    int width = 0;
    // Negative means none was given, which differs from 0: a precision of 0 prints the value 0 as
    // no digits at all.
    int precision = -1;
};

int digitsOf(unsigned long value, unsigned base, bool upper, char* out) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int n = 0;
    // Runs at least once, so 0 gives one digit. The caller's buffer holds 24, enough for the 22
    // octal digits of a 64-bit value.
    do {
        out[n++] = digits[value % base];
        value /= base;
    } while (value);
    return n;  // reversed
}

void putNumber(Sink& sink, const Conversion& conversion, unsigned long magnitude, bool negative, unsigned base,
               bool upper) {
    char digits[24];
    int count = digitsOf(magnitude, base, upper, digits);
    if (conversion.precision == 0 && magnitude == 0)
        count = 0;
    int zeros = conversion.precision > count ? conversion.precision - count : 0;
    char sign = negative ? '-' : conversion.plus ? '+' : conversion.space ? ' ' : 0;
    const char* prefix = "";
    if (conversion.alternate && base == 16 && magnitude != 0)
        prefix = upper ? "0X" : "0x";
    // The digits are reversed, so the last one stored is the leading digit. Octal 8 becomes "010",
    // while a 0 that already prints its digit gets no second one.
    if (conversion.alternate && base == 8 && zeros == 0 && (count == 0 || digits[count - 1] != '0'))
        zeros = 1;
    int prefixLength = (prefix[0] ? 2 : 0) + (sign ? 1 : 0);
    int body = prefixLength + zeros + count;
    int pad = conversion.width > body ? conversion.width - body : 0;
    // Left alignment or a given precision overrides the 0 flag, and the padding is then blanks.
    bool padZeros = conversion.zeroPad && !conversion.leftAlign && conversion.precision < 0;
    if (!conversion.leftAlign && !padZeros)
        sink.repeat(' ', pad);
    if (sign)
        sink.put(sign);
    for (const char* p = prefix; *p; ++p)
        sink.put(*p);
    // Zero padding goes between sign or prefix and digits: -42 with "%05d" has a body of 3 and a
    // pad of 2, giving "-0042".
    if (padZeros)
        sink.repeat('0', pad);
    sink.repeat('0', zeros);
    while (count > 0)
        sink.put(digits[--count]);
    if (conversion.leftAlign)
        sink.repeat(' ', pad);
}

void putText(Sink& sink, const Conversion& conversion, const char* text) {
    if (!text)
        text = "(null)";
    int length = 0;
    // The precision is tested before the character is read, so a text cut by its precision needs
    // no terminator.
    while ((conversion.precision < 0 || length < conversion.precision) && text[length])
        ++length;
    int pad = conversion.width > length ? conversion.width - length : 0;
    if (!conversion.leftAlign)
        sink.repeat(' ', pad);
    for (int i = 0; i < length; ++i)
        sink.put(text[i]);
    if (conversion.leftAlign)
        sink.repeat(' ', pad);
}

}  // namespace

int formatString(char* buffer, uint32_t size, const char* format, va_list args) {
    Sink sink{buffer, size, 0};
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            sink.put(*p);
            continue;
        }
        Conversion conversion;
        // Looks one character ahead, so p rests on the last flag, or on the '%', when the loop
        // ends. Flags may come in any order and repeat.
        for (;; ++p) {
            char f = p[1];
            if (f == '-') conversion.leftAlign = true;
            else if (f == '0') conversion.zeroPad = true;
            else if (f == '#') conversion.alternate = true;
            else if (f == '+') conversion.plus = true;
            else if (f == ' ') conversion.space = true;
            else break;
        }
        ++p;
        if (*p == '*') {
            conversion.width = va_arg(args, int);
            // A negative width argument means left alignment in the width without its sign.
            if (conversion.width < 0) {
                conversion.leftAlign = true;
                conversion.width = -conversion.width;
            }
            ++p;
        } else {
            while (*p >= '0' && *p <= '9')
                conversion.width = conversion.width * 10 + (*p++ - '0');
        }
        if (*p == '.') {
            ++p;
            // A '.' without digits counts as precision 0.
            conversion.precision = 0;
            if (*p == '*') {
                conversion.precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9')
                    conversion.precision = conversion.precision * 10 + (*p++ - '0');
            }
        }
        int longs = 0, shorts = 0;
        for (; *p == 'l' || *p == 'h'; ++p)
            (*p == 'l' ? longs : shorts)++;
        switch (*p) {
        case 'd':
        case 'i': {
            // The type taken must match what the caller passed: short and char arrive promoted to
            // int, so h and hh narrow the value only afterwards.
            long v = longs ? va_arg(args, long) : va_arg(args, int);
            if (shorts == 1) v = static_cast<short>(v);
            if (shorts >= 2) v = static_cast<signed char>(v);
            // Negating in unsigned arithmetic also works for the lowest long, whose positive value
            // no long can hold.
            unsigned long magnitude = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
            putNumber(sink, conversion, magnitude, v < 0, 10, false);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            unsigned long v = longs ? va_arg(args, unsigned long) : va_arg(args, unsigned);
            if (shorts == 1) v = static_cast<unsigned short>(v);
            if (shorts >= 2) v = static_cast<unsigned char>(v);
            unsigned base = *p == 'u' ? 10 : *p == 'o' ? 8 : 16;
            putNumber(sink, conversion, v, false, base, *p == 'X');
            break;
        }
        case 'p': {
            conversion.alternate = true;
            putNumber(sink, conversion, reinterpret_cast<unsigned long>(va_arg(args, void*)), false, 16, false);
            break;
        }
        case 'c': {
            char text[2] = {static_cast<char>(va_arg(args, int)), 0};
            Conversion charConversion = conversion;
            charConversion.precision = 1;
            // putText would take the NUL for the end of the text and print nothing, so the
            // character and its padding are written here.
            if (text[0] == 0) {  // a NUL character still counts as one
                if (!conversion.leftAlign) sink.repeat(' ', conversion.width - 1);
                sink.put(0);
                if (conversion.leftAlign) sink.repeat(' ', conversion.width - 1);
            } else {
                putText(sink, charConversion, text);
            }
            break;
        }
        case 's':
            putText(sink, conversion, va_arg(args, const char*));
            break;
        case '%':
            sink.put('%');
            break;
        case 0:
            // Steps back so that the loop's own increment lands on the terminator instead of
            // passing it.
            --p;  // a lone '%' at the end
            break;
        default:
            // An unknown conversion is shown as '%' and its letter, without its flags and width,
            // and takes no value from the list.
            sink.put('%');
            sink.put(*p);
            break;
        }
    }
    // Terminates behind the text, or in the last byte when the text was cut.
    if (size > 0)
        buffer[sink.length < size ? sink.length : size - 1] = 0;
    return static_cast<int>(sink.length);
}

int formatStringArgs(char* buffer, uint32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = formatString(buffer, size, format, args);
    va_end(args);
    return n;
}
