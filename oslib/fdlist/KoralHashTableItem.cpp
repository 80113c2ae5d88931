/*
 * Sets the key once, so a stored item keeps matching its bucket.
 */
#include "oslib/fdlist/KoralHashTableItem.h"

KoralHashTableItem::KoralHashTableItem(uint32_t itemKey) : key(itemKey) {}
