/*
 * Formats addresses and messages, builds database keys piece by piece and reads database values.
 * Both value readers go through promDataBytes, which checks and strips the length byte, and a
 * numeric key suffix is turned into text and appended by the text version. The trace objects share
 * one nesting depth.
 */
#include "prom/boot/BpHelpers.h"
#include <string.h>
#include "prom/driverapi/Assert.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/Format.h"

char* ipPrintString(uint32_t address, char* buffer, int size) {
    uint8_t b[4];
    memcpy(b, &address, 4);
    int length = formatStringArgs(buffer, uint32_t(size), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    if (length >= size)
        length = size - 1;
    return buffer + length + 1;
}

void printCmdBuf(const char*, char** argv, int argc) {
    for (int i = 0; i < argc && argv[i]; ++i)
        Koral_driverPrintf("%s ", argv[i]);
    Koral_driverPrintf("\n");
}

// `position` must lie below `end`, because the zero is written even when no character fits. The
// result points at that zero, so the next call overwrites it and continues the key.
char* createKey(char* position, char* end, const char* text) {
    while (*text && position < end - 1)
        *position++ = *text++;
    *position = 0;
    return position;
}

char* createKey(char* position, char* end, int number) {
    char digits[12];
    formatStringArgs(digits, sizeof digits, "%d", number);
    return createKey(position, end, digits);
}

namespace {
// A PromDb value's bytes, behind its length byte when lengthPrefixed (whose
// value must be the size less one); the size, 0 when missing or empty.
int promDataBytes(const char* key, const uint8_t** bytes, bool lengthPrefixed) {
    const void* value = nullptr;
    int size = Koral_driverPromDb_get(key, &value);
    if (size <= 0 || !value)
        return 0;
    *bytes = static_cast<const uint8_t*>(value);
    if (lengthPrefixed) {
        if (size != (*bytes)[0] + 1)
            _ASSERT("size == t1[0] + 1", __FILE__, __LINE__);
        ++*bytes;
        --size;
    }
    return size;
}
}  // namespace

int getPromData(const char* key, uint32_t* out, int maxWords, bool lengthPrefixed) {
    const uint8_t* bytes = nullptr;
    // Whole words only: 7 data bytes give 1 word and the last 3 are dropped. With 0 words `out`
    // stays untouched.
    int words = promDataBytes(key, &bytes, lengthPrefixed) / 4;
    if (words > maxWords)
        words = maxWords;
    if (words > 0)
        memcpy(out, bytes, size_t(words) * 4);
    return words;
}

bool getPromFirstByte(const char* key, uint8_t* out) {
    const uint8_t* bytes = nullptr;
    if (promDataBytes(key, &bytes, true) < 1)
        return false;
    *out = bytes[0];
    return true;
}

int BpTrace::depth = 0;

BpTrace::BpTrace(const char* name) : nameM(name) {
    Koral_driverPrintf("%*s>>%s\n", 2 * depth, "", name);
    ++depth;
}

BpTrace::~BpTrace() {
    // Lowered before printing, so both lines of a scope get the same indent.
    --depth;
    Koral_driverPrintf("%*s<<%s\n", 2 * depth, "", nameM);
}

namespace LoadAndStartErrorCodes {
char* assambleErrorMessage(const char* file, int line, const char* message) {
    const char* format = "%s\nError in file: %s\nSource code linenumber: %d";
    // This pass without a buffer only measures the text. The caller owns the result and must
    // release it with delete[].
    int length = formatStringArgs(nullptr, 0, format, message, file, line);
    char* text = new char[length + 1];
    formatStringArgs(text, uint32_t(length + 1), format, message, file, line);
    return text;
}
}  // namespace LoadAndStartErrorCodes
