// A growable array of the cursors connected to one list. Used entries are the
// first currentPos slots; all other slots are 0.
#pragma once
#include "oslib/lists/KoralCursor.h"

class BrenaLLVector {
public:
    BrenaLLVector(unsigned origSize, unsigned growSize);
    ~BrenaLLVector();

    // 1 when stored; 0 when the array could not grow (nothing changes).
    int insert(KoralCursor* cursor);
    void remove(KoralCursor* cursor);
    // The cursor in a used slot, or 0.
    KoralCursor* get(unsigned index) const;
    unsigned numberOfEntries() const { return currentPos; }
    unsigned capacity() const { return currentSize; }

    // Connects an unconnected cursor to the list at its start: 1, or 0 when
    // the cursor is connected already or cannot be stored (it stays as it was).
    int connect(KoralCursor* cursor, const void* list);
    // Removes the cursor and sets its members to 0.
    void disconnect(KoralCursor* cursor);
    // Applies the correction of an unlink to every cursor, in slot order.
    void correctForUnlink(void* item, void* successor, bool lastItem);
    // Sets every cursor to 0, 0, 0 and empties the array.
    void disconnectAll();

private:
    BrenaLLVector(const BrenaLLVector&);
    BrenaLLVector& operator=(const BrenaLLVector&);
    bool resize(unsigned newSize);
    bool grow(unsigned n) { return resize(currentSize + n); }
    bool shrink(unsigned n) { return resize(currentSize - n); }

    KoralCursor** vec;
    unsigned origSize;
    unsigned currentSize;
    unsigned currentPos;
    unsigned growSize;
};

// What both intrusive lists do with their cursors: a vector of the connected
// ones (10 slots, growing by 5), made with the list and emptied at its end.
// Without memory for the vector the list works but refuses cursors.
class KoralListCursors {
public:
    int connectCursor(KoralCursor* cursor) { return vec ? vec->connect(cursor, this) : 0; }
    void disconnectCursor(KoralCursor* cursor);
    void resetToStart(KoralCursor* cursor);
    // The cursor vector, for inspection.
    const BrenaLLVector* cursors() const { return vec; }

protected:
    KoralListCursors();
    ~KoralListCursors();
    bool isMine(const KoralCursor* cursor) const { return cursor->getListPtr() == this; }
    // The item a cursor of this list is on, or 0.
    void* cursorItem(const KoralCursor* cursor) const;
    void correctForUnlink(void* item, void* successor, bool lastItem);

private:
    KoralListCursors(const KoralListCursors&);
    KoralListCursors& operator=(const KoralListCursors&);
    BrenaLLVector* vec;
};
