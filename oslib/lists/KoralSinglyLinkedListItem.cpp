/*
 * Gives the virtual destructor its out-of-line body, which does not touch the link.
 */
#include "oslib/lists/KoralSinglyLinkedListItem.h"

KoralSinglyLinkedListItem::~KoralSinglyLinkedListItem() {}
