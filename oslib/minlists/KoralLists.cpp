/*
 * Links and unlinks items whose constructors and destructors do the list work. The doubly linked
 * items form a ring through the list object, so no end needs special treatment.
 */
#include "oslib/minlists/KoralLists.h"
#include "prom/driverapi/Assert.h"

KoralDListItem::KoralDListItem(KoralDList& list) : prev(this), next(this) { linkBefore(&list); }

KoralDListItem::KoralDListItem(KoralDListItem& anchor) : prev(this), next(this) { linkBefore(&anchor); }

KoralDListItem::~KoralDListItem() {
    if (onList()) {
        prev->next = next;
        next->prev = prev;
    }
    prev = next = nullptr;
}

void KoralDListItem::unlink() {
    prev->next = next;
    next->prev = prev;
    prev = next = this;
}

void KoralDListItem::linkBefore(KoralDListItem* anchor) {
    // The anchor's old predecessor is used here and on the third line, so anchor->prev must be
    // overwritten last. With the list itself as anchor, the item lands at the end.
    prev = anchor->prev;
    next = anchor;
    anchor->prev->next = this;
    anchor->prev = this;
}

KoralSListItem::KoralSListItem(KoralSList& list) : next(nullptr) {
    (list.last ? list.last->next : list.first) = this;
    list.last = this;
}

KoralSListItem::~KoralSListItem() {
    // The last item has a null next, which differs from the notOnList mark, so it counts as linked
    // too.
    if (onList())
        _assert_Koral("next == notOnList()", "KORAL_MI_IDENTITY", "KORAL_MI_VERSION", __FILE__, __LINE__);
}

// Unlinks before searching, so that a re-inserted item is never its own anchor.
void KoralODList::insert(KoralODListItem& item) {
    if (item.onList())
        item.unlink();
    KoralDListItem* end = this;
    KoralDListItem* at = getNext();
    while (at != end && !item.precedes(static_cast<KoralODListItem*>(at)))
        at = at->getNext();
    item.linkBefore(at);
}
