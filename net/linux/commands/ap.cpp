// The Internet address family and the Ethernet hardware class of the
// ported commands: address text both ways and the error line.
#include "net/linux/commands/ap.h"
#include <string.h>
#include "prom/driverapi/CNumber.h"
#include "prom/driverapi/Format.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {

// Converts addresses between text and bytes and offers the result through two records of function
// pointers, which the commands fetch by name or number. Both printers share the static buffer in
// formatted, so a text is valid only until the next address is printed. Reading goes the other way
// through inetInput, which builds on readNumber.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

char* formatted(const char* format, const unsigned char* bytes, int count) {
    static char buff[128];
    int at = 0;
    for (int i = 0; i < count; ++i)
        at += formatStringArgs(buff + at, uint32_t(sizeof buff) - uint32_t(at), format, unsigned(bytes[i]));
    return buff;
}

}  // namespace

static char* etherSprint(sockaddr_gen* address) { return ether_addrPrint(reinterpret_cast<unsigned char*>(address->sa_data)); }

aftype inetFuncs = {"inet", "INETTITLE", 2, 4, nullptr, inetAddrPrint, inetInput, inetHerror};
// The hardware class prints addresses only: it has no reader.
hwtype etherFunc = {"ether", "ETHTITLE", 3, 6, ether_addrPrint, etherSprint, nullptr, nullptr};

aftype* get_aftype(const char* name) { return strncmp(name, "inet", 4) == 0 ? &inetFuncs : nullptr; }
aftype* get_afntype(int) { return &inetFuncs; }
hwtype* get_hwtype(const char*) { return &etherFunc; }
hwtype* get_hwntype(int) { return &etherFunc; }

char* inetAddrPrint(sockaddr_gen* address, int) {
    char* text = formatted("%d.", reinterpret_cast<unsigned char*>(address->sa_data + 2), 4);
    text[strlen(text) - 1] = 0;
    return text;
}

int inetInput(const char* text, sockaddr_gen* address) {
    while (*text && !isDigit(*text))
        ++text;
    if (!*text)
        return -1;
    unsigned char bytes[4];
    for (unsigned char& byte : bytes) {
        // Text that ends early fails here: "10.1.2" has nothing left for the fourth field.
        if (!*text)
            return -1;
        char field[4] = {};
        for (int n = 0; n < 3 && *text && *text != '.'; ++n)
            field[n] = *text++;
        long value = readNumber(field, 10);
        if (value > 255)
            return -1;
        byte = static_cast<unsigned char>(value);
        if (*text == '.')
            ++text;
    }
    // The address is written after all four fields have been read, so unreadable text leaves it
    // untouched.
    memset(address, 0, sizeof *address);
    address->sa_family = 2;
    memcpy(address->sa_data + 2, bytes, 4);
    return 0;
}

void inetHerror(const char* text) { Koral_driverPrintf("Internet address error: %s\n", text); }

char* ether_addrPrint(unsigned char* address) { return formatted("%x:", address, 6); }

long readNumber(const char* text, int base) {
    while (*text == ' ' || *text == '\t')
        ++text;
    return readCNumber(text, base);
}

// A name that fills the field gets no terminator; callers needing one must leave room for it.
void copyName(char* field, const char* name, unsigned size) {
    unsigned n = 0;
    for (; n < size && name[n]; ++n)
        field[n] = name[n];
    for (; n < size; ++n)
        field[n] = 0;
}
