/*
 * Gives the abstract item its virtual destructor, so deletion through the base reaches the derived
 * item.
 */
#include "oslib/symbols/HashTableItem.h"

HashTableItem::~HashTableItem() {}
