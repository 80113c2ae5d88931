/*
 * Reports a failed assertion by asking for a board reload, with the expression and its place as
 * the message.
 */
#include "prom/driverapi/Assert.h"
#include "prom/driverapi/KoralDriverApi.h"
#include <string.h>

extern "C" {

void _assert_Koral(const char* expression, const char* identity, const char* version, const char* file,
                   int line) {
    // Shortens the path to its last component; without a slash it is printed whole.
    const char* slash = strrchr(file, '/');
    Koral_driverReloadRequest("Assertion \"%s\" failed at %s:%d [%s %s]", expression, slash ? slash + 1 : file,
                              line, identity, version);
}

void _ASSERT(const char* expression, const char* file, int line) {
    _assert_Koral(expression, "?", "?", file, line);
}
}
