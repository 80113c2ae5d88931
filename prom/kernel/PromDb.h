// PromDb: the boot PROM's store of named byte strings, in the fixed area behind
// the PromInterface area. It only grows; the loaded image inherits it as it
// stands and finds it through the promDbStart and promDbUsed words.
#pragma once
#include <stdint.h>
#include <stddef.h>
#include "prom/driverapi/PromInterface.h"

// One record inside the area. The records form a circular list through `next`
// that starts and ends at the head record; only the head keeps `prev` (the last record).
struct PdbRec {
    PdbRec* next;
    PdbRec* prev;
    char* key;
    uint8_t* value;  // 0 when stored without data
    uint32_t valueSize;
};

#if defined(__i386__)
static_assert(sizeof(PdbRec) == 20, "PdbRec is 20 bytes");
static_assert(offsetof(PdbRec, key) == 8 && offsetof(PdbRec, value) == 12 && offsetof(PdbRec, valueSize) == 16,
              "PdbRec layout");
#endif

class PromDb {
public:
    // Binds to the area's promDbStart and promDbUsed; a promDbUsed of 0 makes
    // the empty store, any other value keeps the records already there.
    static void init(PromInterface* area);
    // init for an area of `areaSize` bytes, of which the last is never handed
    // out; a full area prints the warning only when `warnWhenFull`.
    static void initArea(PromInterface* area, uint32_t areaSize, bool warnWhenFull);

    // 0, or -1 for a null key, a negative size or a full area.
    static int put(const char* key, const void* data, int size);
    static int putStr(const char* key, char* text);
    // The value's size (get) or 0 (getStr), *value pointing into the area; -1 for an unknown key.
    static int get(const char* key, const void** value);
    static int getStr(const char* key, char** value);

    static PdbRec* findRec(const char* key);
    static PdbRec* makeRec(const char* key);
    static uint8_t* getMem(uint32_t size);

private:
    // A record with its key placed in the area, not yet in the list.
    static PdbRec* placeRec(const char* key);
    static void linkRec(PdbRec* rec);

    static PdbRec* recHead;
    static uint8_t* myData;
    static uint32_t* firstFree;
    static uint32_t usedLimit;
    static bool warnWhenFull;
};
