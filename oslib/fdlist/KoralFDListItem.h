// An item of a KoralFDList_Base: it always knows whether it is on a list
// (an item on no list links to itself) and removes itself in constant time.
#pragma once

class KoralFDList_Base;

class KoralFDListItem {
public:
    KoralFDListItem() : prev(this), next(this) {}
    // Links itself in at the end of the list.
    explicit KoralFDListItem(KoralFDList_Base& list);
    // Takes itself out of its list, if any.
    ~KoralFDListItem();

    void remove();
    bool onList() const { return next != this; }
    KoralFDListItem* getNext() const { return next; }
    KoralFDListItem* getPrev() const { return prev; }

private:
    // A copied link would corrupt the ring.
    KoralFDListItem(const KoralFDListItem&) = delete;
    KoralFDListItem& operator=(const KoralFDListItem&) = delete;

    friend class KoralFDList_Base;
    friend class KoralFDListIterator_Base;
    // Links this (unlinked) item between the two neighbours.
    void linkBetween(KoralFDListItem* before, KoralFDListItem* after);

    KoralFDListItem* prev;
    KoralFDListItem* next;
};
