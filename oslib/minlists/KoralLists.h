// The smallest lists: KoralDList, a circular doubly linked list whose items
// join it by construction and leave it by destruction; KoralSList, an
// append-only singly linked list; KoralODList, a KoralDList kept in the order
// its items define through `precedes`.
#pragma once

class KoralDList;

class KoralDListItem {
public:
    KoralDListItem() : prev(this), next(this) {}
    // Links itself in at the end of the list.
    explicit KoralDListItem(KoralDList& list);
    // Links itself in just before the anchor, on the anchor's list.
    KoralDListItem(KoralDListItem& anchor);
    // Takes itself out of its list, if any.
    ~KoralDListItem();

    bool onList() const { return next != this; }
    KoralDListItem* getNext() const { return next; }
    KoralDListItem* getPrev() const { return prev; }

protected:
    // Takes the item out of its list; it then links to itself.
    void unlink();
    // Links this (unlinked) item just before the anchor.
    void linkBefore(KoralDListItem* anchor);

private:
    friend class KoralODList;
    KoralDListItem& operator=(const KoralDListItem&) = delete;

    KoralDListItem* prev;
    KoralDListItem* next;
};

// The sentinel of its own ring: next is the first item, prev the last.
// Destroying a non-empty list leaves the items linked among themselves.
class KoralDList : public KoralDListItem {
public:
    KoralDList() {}
    KoralDListItem* getFirst() const { return getNext() == this ? nullptr : getNext(); }
    KoralDListItem* getLast() const { return getPrev() == this ? nullptr : getPrev(); }
    const KoralDListItem* getEnd() const { return this; }
};

class KoralSList;

class KoralSListItem {
public:
    KoralSListItem() : next(notOnList()) {}
    // Appends itself to the list; it stays there for life.
    explicit KoralSListItem(KoralSList& list);
    // Stops the system through _assert_Koral when still on a list.
    ~KoralSListItem();

    KoralSListItem* getNext() const { return next; }
    bool onList() const { return next != notOnList(); }
    static KoralSListItem* notOnList() { return reinterpret_cast<KoralSListItem*>(~static_cast<unsigned long>(0)); }

private:
    KoralSListItem(const KoralSListItem&) = delete;
    KoralSListItem& operator=(const KoralSListItem&) = delete;

    KoralSListItem* next;  // 0 on the last item of a list
};

class KoralSList {
public:
    KoralSList() : first(nullptr), last(nullptr) {}
    KoralSListItem* getFirst() const { return first; }
    KoralSListItem* getLast() const { return last; }

private:
    friend class KoralSListItem;
    KoralSListItem* first;
    KoralSListItem* last;
};

class KoralODListItem;

class KoralODList : public KoralDList {
public:
    // Takes the item off any list, then links it before the first item that
    // it precedes (at the end when there is none), so equal items keep the
    // order in which they were inserted.
    void insert(KoralODListItem& item);
};

class KoralODListItem : public KoralDListItem {
public:
    // Non-zero when this item must stand before the other.
    virtual int precedes(const KoralODListItem* other) const = 0;

protected:
    // A list links its items, never owns them: nothing deletes one through the base.
    ~KoralODListItem() = default;
};
