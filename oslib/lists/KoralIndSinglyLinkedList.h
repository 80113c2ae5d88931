// A list of untyped pointers over KoralSinglyLinkedList: each pointer is kept
// in a node that the list allocates on insertion and destroys on removal.
// The list owns its nodes, never the stored pointers; a stored null pointer
// cannot be told from "nothing".
#pragma once
#include "oslib/lists/KoralSinglyLinkedList.h"

class KoralIndSinglyLinkedList : public KoralSinglyLinkedList {
    using Base = KoralSinglyLinkedList;

public:
    // Without memory for its search cursor the list refuses every insertion.
    KoralIndSinglyLinkedList();
    // Destroys the nodes (not what they point to) and disconnects the cursors.
    virtual ~KoralIndSinglyLinkedList();

    // 1, or 0 when no node could be made or the cursor is not on a node.
    int insertFirst(void* value);
    int insertLast(void* value);
    int insertAfter(const KoralCursor* cursor, void* value);

    // The removed node's pointer, or 0 when nothing was removed.
    void* unlinkFirst();
    void* unlink(KoralCursor* cursor);
    // Removes the first node from the start that holds value.
    void* unlink(void* value);

    void* next(KoralCursor* cursor);
    void* get(const KoralCursor* cursor) const;
    void* getFirst() const;
    void* getLast() const;

private:
    KoralCursor* searchCursor;
};
