// Small helpers of the BOOTP client: address text, PromDb keys and values,
// printed command vectors, and two helpers the boot road does not use.
#pragma once
#include <stdint.h>

// "%d.%d.%d.%d" of the four bytes in memory order; returns the position
// behind the text's terminating zero.
char* ipPrintString(uint32_t address, char* buffer, int size);
// Each word with "%s ", then "\n".
void printCmdBuf(const char* tag, char** argv, int argc);
// Appends a key suffix within [position, end); returns the new end of the key.
char* createKey(char* position, char* end, const char* text);
char* createKey(char* position, char* end, int number);
// Up to maxWords 4-byte words of a PromDb value, behind its length byte when
// lengthPrefixed (whose value must be the size less one); the number of
// whole words read, 0 when the key is missing or empty.
int getPromData(const char* key, uint32_t* out, int maxWords, bool lengthPrefixed);
// The first data byte of a length-prefixed PromDb value of any length; false
// when the key is missing or its record is empty.
bool getPromFirstByte(const char* key, uint8_t* out);

// A scoped trace: ">>name" when created and "<<name" when destroyed,
// indented two spaces per open level.
class BpTrace {
public:
    explicit BpTrace(const char* name);
    ~BpTrace();

private:
    const char* nameM;
    static int depth;
};

namespace LoadAndStartErrorCodes {
// A new heap text "<message>\nError in file: <file>\nSource code linenumber: <line>".
char* assambleErrorMessage(const char* file, int line, const char* message);
}
