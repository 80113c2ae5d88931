#include "prom/kernel/PromDb.h"
#include "prom/kernel/Console.h"
#include "prom/kernel/PromVariant.h"
#include <string.h>

PdbRec* PromDb::recHead;
uint8_t* PromDb::myData;
uint32_t* PromDb::firstFree;
uint32_t PromDb::usedLimit;
bool PromDb::warnWhenFull;

void PromDb::init(PromInterface* area) {
    // minboot's smaller area fills up quietly.
    initArea(area, PromVariant::promDbAreaSize, !PromVariant::isMinboot);
}

void PromDb::initArea(PromInterface* area, uint32_t areaSize, bool warn) {
    myData = area->promDbStart;
    firstFree = &area->promDbUsed;
    usedLimit = areaSize - 1;
    warnWhenFull = warn;
    recHead = reinterpret_cast<PdbRec*>(myData);
    if (*firstFree != 0)
        return;
    recHead->next = recHead->prev = recHead;
    recHead->key = nullptr;
    recHead->value = nullptr;
    recHead->valueSize = 0;
    *firstFree = sizeof(PdbRec);
}

uint8_t* PromDb::getMem(uint32_t size) {
    uint32_t used = *firstFree;
    if (used > usedLimit || size > usedLimit - used) {
        if (warnWhenFull)
            // the unit's own text, kept as stored logs and peers match it
            Console::printf("Warningk:: PromDb: excessive memory usage\n");
        return nullptr;
    }
    *firstFree = (used + size + 3) & ~3u;
    return myData + used;
}

PdbRec* PromDb::findRec(const char* key) {
    if (!key)
        return nullptr;
    for (PdbRec* rec = recHead->next; rec != recHead; rec = rec->next)
        if (strcmp(rec->key, key) == 0)
            return rec;
    return nullptr;
}

PdbRec* PromDb::makeRec(const char* key) {
    PdbRec* rec = placeRec(key);
    if (rec)
        linkRec(rec);
    return rec;
}

PdbRec* PromDb::placeRec(const char* key) {
    if (!key)
        return nullptr;
    uint32_t usedBefore = *firstFree;
    auto* rec = reinterpret_cast<PdbRec*>(getMem(sizeof(PdbRec)));
    if (!rec)
        return nullptr;
    uint32_t keySize = strlen(key) + 1;
    auto* keyCopy = reinterpret_cast<char*>(getMem(keySize));
    if (!keyCopy) {
        *firstFree = usedBefore;  // no record without its key
        return nullptr;
    }
    memcpy(keyCopy, key, keySize);
    rec->key = keyCopy;
    rec->value = nullptr;
    rec->valueSize = 0;
    return rec;
}

void PromDb::linkRec(PdbRec* rec) {
    rec->next = recHead;
    recHead->prev->next = rec;
    recHead->prev = rec;
}

int PromDb::put(const char* key, const void* data, int size) {
    if (!key || size < 0)
        return -1;
    uint32_t usedBefore = *firstFree;
    PdbRec* rec = findRec(key);
    bool isNew = !rec;
    if (isNew)
        rec = placeRec(key);
    if (!rec)
        return -1;
    uint8_t* value = nullptr;
    if (data) {
        value = getMem(uint32_t(size));
        if (!value) {
            // A known key keeps its previous value; a new one is not linked
            // (a reader would find a key without its value).
            if (isNew)
                *firstFree = usedBefore;
            return -1;
        }
        memcpy(value, data, uint32_t(size));
    }
    if (isNew)
        linkRec(rec);
    rec->value = value;
    rec->valueSize = uint32_t(size);
    return 0;
}

int PromDb::putStr(const char* key, char* text) {
    if (!text)
        return put(key, nullptr, 0);
    return put(key, text, int(strlen(text) + 1));
}

int PromDb::get(const char* key, const void** value) {
    PdbRec* rec = findRec(key);
    if (!rec)
        return -1;
    if (value)
        *value = rec->value;
    return int(rec->valueSize);
}

int PromDb::getStr(const char* key, char** value) {
    PdbRec* rec = findRec(key);
    if (!rec)
        return -1;
    if (value)
        *value = reinterpret_cast<char*>(rec->value);
    return 0;
}
