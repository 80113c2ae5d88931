// libFuzzer target: texts typed at the console's number and address prompts,
// one per line of the input, each in the session's prompt buffer as the
// prompt leaves it: stored as a number (in range and not), read as an
// address and shown again as a dotted quad.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rack/console/address_entry.h"
#include "rack/console/number_entry.h"
#include "rack/console/session.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    console_pause = [](unsigned) {};
    if (!freopen("/dev/null", "w", stdout))
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static console_session session;
    const char* text = reinterpret_cast<const char*>(data);
    for (size_t start = 0; start < size;) {
        const char* end = static_cast<const char*>(memchr(text + start, '\n', size - start));
        size_t length = end ? (size_t)(end - (text + start)) : size - start;
        size_t kept = length < PROMPT_BUFFER_LEN ? length : PROMPT_BUFFER_LEN;
        memset(session.prompt, 0, sizeof session.prompt);
        memcpy(session.prompt, text + start, kept);
        int32_t value = 7;
        if (store_number(session, &value, 0) != read_decimal(session.prompt, &value))
            abort();
        store_number(session, &value, 100, -1);
        uint8_t address[4];
        char shown[16];
        if (parse_address_entry(session.prompt, address) && strlen(dotted_quad(address, shown)) > 15)
            abort();
        start += length + 1;
    }
    return 0;
}
