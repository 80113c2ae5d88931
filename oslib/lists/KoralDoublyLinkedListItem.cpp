/*
 * Gives the virtual destructor its out-of-line body, which touches neither link.
 */
#include "oslib/lists/KoralDoublyLinkedListItem.h"

KoralDoublyLinkedListItem::~KoralDoublyLinkedListItem() {}
