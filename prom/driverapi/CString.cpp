// The C string and memory routines of the freestanding images.
#include <stddef.h>

extern "C" {
// Copies upward from the first byte, which memmove relies on when the destination lies below the
// source.
void* memcpy(void* dst, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    while (n--)
        *d++ = *s++;
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    if (d < s)
        return memcpy(dst, src, n);
    // With the destination above the source, going from the last byte down reads each overlapping
    // byte before it is overwritten.
    while (n--)
        d[n] = s[n];
    return dst;
}

void* memset(void* p, int c, size_t n) {
    auto* d = static_cast<unsigned char*>(p);
    while (n--)
        *d++ = static_cast<unsigned char>(c);
    return p;
}

int memcmp(const void* a, const void* b, size_t n) {
    auto* x = static_cast<const unsigned char*>(a);
    auto* y = static_cast<const unsigned char*>(b);
    // Bytes compare as unsigned, so 0x80 ranks above 0x7F.
    for (; n; --n, ++x, ++y)
        if (*x != *y)
            return *x - *y;
    return 0;
}

size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

size_t strnlen(const char* s, size_t room) {
    size_t n = 0;
    // The room is tested first, so no byte beyond it is read.
    while (n < room && s[n])
        ++n;
    return n;
}

int strcmp(const char* a, const char* b) {
    for (; *a && *a == *b; ++a, ++b) {
    }
    // At a difference or the common end; a string that is a prefix of the other sorts first.
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

int strncmp(const char* a, const char* b, size_t n) {
    for (; n && *a && *a == *b; --n, ++a, ++b) {
    }
    // n is 0 here only when all n characters matched; otherwise the current pair decides.
    return n ? static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b) : 0;
}

char* strchr(const char* s, int c) {
    for (;; ++s) {
        // Tested before the end check, so a search for 0 finds the terminator.
        if (*s == static_cast<char>(c))
            return const_cast<char*>(s);
        if (!*s)
            return nullptr;
    }
}

char* strrchr(const char* s, int c) {
    const char* found = nullptr;
    for (;; ++s) {
        if (*s == static_cast<char>(c))
            found = s;
        if (!*s)
            return const_cast<char*>(found);
    }
}

char* strcpy(char* dst, const char* src) {
    char* d = dst;
    while ((*d++ = *src++)) {
    }
    return dst;
}

// Copies at most n characters and fills the rest of the n with zeros.
char* strncpy(char* dst, const char* src, size_t n) {
    // A source of n or more characters leaves no terminator: "abcd" with n = 3 stores just "abc".
    size_t i = 0;
    for (; i < n && src[i]; ++i)
        dst[i] = src[i];
    for (; i < n; ++i)
        dst[i] = 0;
    return dst;
}
}
