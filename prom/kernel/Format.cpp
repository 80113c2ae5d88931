#include "prom/kernel/Format.h"

namespace {

struct Sink {
    char* buffer;
    uint32_t size;
    uint32_t length;  // characters the whole text needs

    void put(char c) {
        if (length + 1 < size)
            buffer[length] = c;
        ++length;
    }
    void repeat(char c, int n) {
        for (; n > 0; --n)
            put(c);
    }
};

struct Spec {
    bool leftAlign = false;
    bool zeroPad = false;
    bool alternate = false;
    bool plus = false;
    bool space = false;
    int width = 0;
    int precision = -1;
};

int digitsOf(unsigned long value, unsigned base, bool upper, char* out) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int n = 0;
    do {
        out[n++] = digits[value % base];
        value /= base;
    } while (value);
    return n;  // reversed
}

void putNumber(Sink& sink, const Spec& spec, unsigned long magnitude, bool negative, unsigned base,
               bool upper) {
    char digits[24];
    int count = digitsOf(magnitude, base, upper, digits);
    if (spec.precision == 0 && magnitude == 0)
        count = 0;
    int zeros = spec.precision > count ? spec.precision - count : 0;
    char sign = negative ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
    const char* prefix = "";
    if (spec.alternate && base == 16 && magnitude != 0)
        prefix = upper ? "0X" : "0x";
    if (spec.alternate && base == 8 && zeros == 0 && (count == 0 || digits[count - 1] != '0'))
        zeros = 1;
    int prefixLength = (prefix[0] ? 2 : 0) + (sign ? 1 : 0);
    int body = prefixLength + zeros + count;
    int pad = spec.width > body ? spec.width - body : 0;
    bool padZeros = spec.zeroPad && !spec.leftAlign && spec.precision < 0;
    if (!spec.leftAlign && !padZeros)
        sink.repeat(' ', pad);
    if (sign)
        sink.put(sign);
    for (const char* p = prefix; *p; ++p)
        sink.put(*p);
    if (padZeros)
        sink.repeat('0', pad);
    sink.repeat('0', zeros);
    while (count > 0)
        sink.put(digits[--count]);
    if (spec.leftAlign)
        sink.repeat(' ', pad);
}

void putText(Sink& sink, const Spec& spec, const char* text) {
    if (!text)
        text = "(null)";
    int length = 0;
    while (text[length] && (spec.precision < 0 || length < spec.precision))
        ++length;
    int pad = spec.width > length ? spec.width - length : 0;
    if (!spec.leftAlign)
        sink.repeat(' ', pad);
    for (int i = 0; i < length; ++i)
        sink.put(text[i]);
    if (spec.leftAlign)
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
        Spec spec;
        for (;; ++p) {
            char f = p[1];
            if (f == '-') spec.leftAlign = true;
            else if (f == '0') spec.zeroPad = true;
            else if (f == '#') spec.alternate = true;
            else if (f == '+') spec.plus = true;
            else if (f == ' ') spec.space = true;
            else break;
        }
        ++p;
        if (*p == '*') {
            spec.width = va_arg(args, int);
            if (spec.width < 0) {
                spec.leftAlign = true;
                spec.width = -spec.width;
            }
            ++p;
        } else {
            while (*p >= '0' && *p <= '9')
                spec.width = spec.width * 10 + (*p++ - '0');
        }
        if (*p == '.') {
            ++p;
            spec.precision = 0;
            if (*p == '*') {
                spec.precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9')
                    spec.precision = spec.precision * 10 + (*p++ - '0');
            }
        }
        int longs = 0, shorts = 0;
        for (; *p == 'l' || *p == 'h'; ++p)
            (*p == 'l' ? longs : shorts)++;
        switch (*p) {
        case 'd':
        case 'i': {
            long v = longs ? va_arg(args, long) : va_arg(args, int);
            if (shorts == 1) v = static_cast<short>(v);
            if (shorts >= 2) v = static_cast<signed char>(v);
            unsigned long magnitude = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
            putNumber(sink, spec, magnitude, v < 0, 10, false);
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
            putNumber(sink, spec, v, false, base, *p == 'X');
            break;
        }
        case 'p': {
            spec.alternate = true;
            putNumber(sink, spec, reinterpret_cast<unsigned long>(va_arg(args, void*)), false, 16, false);
            break;
        }
        case 'c': {
            char text[2] = {static_cast<char>(va_arg(args, int)), 0};
            Spec charSpec = spec;
            charSpec.precision = 1;
            if (text[0] == 0) {  // a NUL character still counts as one
                if (!spec.leftAlign) sink.repeat(' ', spec.width - 1);
                sink.put(0);
                if (spec.leftAlign) sink.repeat(' ', spec.width - 1);
            } else {
                putText(sink, charSpec, text);
            }
            break;
        }
        case 's':
            putText(sink, spec, va_arg(args, const char*));
            break;
        case '%':
            sink.put('%');
            break;
        case 0:
            --p;  // a lone '%' at the end
            break;
        default:
            sink.put('%');
            sink.put(*p);
            break;
        }
    }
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
