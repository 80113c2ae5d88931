// The address family and hardware class records of the ported commands,
// with their one instance each (Internet and Ethernet).
#pragma once
#include "net/linux/include/netdevice.h"

struct aftype {
    const char* name;
    const char* title;
    int af;
    int alen;
    char* (*print)(unsigned char* address);
    char* (*sprint)(sockaddr_gen* address, int numeric);
    int (*input)(const char* text, sockaddr_gen* address);
    void (*herror)(const char* text);
};

struct hwtype {
    const char* name;
    const char* title;
    int type;
    int alen;
    char* (*print)(unsigned char* address);
    char* (*sprint)(sockaddr_gen* address);
    int (*input)(const char* text, sockaddr_gen* address);
    int (*activate)(int fd);
};

extern aftype inetFuncs;
extern hwtype etherFunc;

aftype* get_aftype(const char* name);
aftype* get_afntype(int family);
hwtype* get_hwtype(const char* name);
hwtype* get_hwntype(int type);
char* inetAddrPrint(sockaddr_gen* address, int numeric);
// Dotted text (leading non-digits skipped) to a family-2 address: 0, or -1
// without digits, with fewer than four fields or a field above 255.
int inetInput(const char* text, sockaddr_gen* address);
void inetHerror(const char* text);
char* ether_addrPrint(unsigned char* address);

// The number at the start of a text, as the C library's strtol reads it:
// optional sign, and with base 0 a leading "0x" for hexadecimal or "0" for
// octal; reading stops at the first character that is no digit.
long readNumber(const char* text, int base);
inline int readDecimal(const char* text) { return int(readNumber(text, 10)); }
// Copies a name into a field of `size` characters, cut and zero-padded.
void copyName(char* field, const char* name, unsigned size);
