// An item of a KoralHashTable_Base: an FD list item with an unsigned key.
#pragma once
#include <stdint.h>
#include "oslib/fdlist/KoralFDListItem.h"

class KoralHashTableItem : public KoralFDListItem {
public:
    explicit KoralHashTableItem(uint32_t key);
    uint32_t getKey() const { return key; }

private:
    uint32_t key;
};
