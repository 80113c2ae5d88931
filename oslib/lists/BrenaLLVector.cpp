/*
 * Keeps the cursors connected to a list in a dense array and passes unlinks on to them. A cursor
 * enters through connect, which also sets it to the start, has its position corrected while it is
 * stored, and leaves through disconnect or when the list ends. The array holds plain pointers, so
 * a cursor must be disconnected before it is destroyed, unless the list goes first.
 */
#include "oslib/lists/BrenaLLVector.h"
#include "oslib/lists/KoralCursor.h"

// A failed first allocation leaves an empty array that the first insert grows.
BrenaLLVector::BrenaLLVector(unsigned initialSize, unsigned growStep)
    : vec(nullptr), origSize(initialSize), currentSize(0), currentPos(0), growSize(growStep) {
    resize(initialSize);
}

BrenaLLVector::~BrenaLLVector() { delete[] vec; }

// Keeps the old array when the new one cannot be had.
bool BrenaLLVector::resize(unsigned newSize) {
    // A smaller array would lose cursors that are still connected.
    if (newSize < currentPos)
        return false;
    KoralCursor** fresh = new KoralCursor*[newSize];
    if (!fresh && newSize)
        return false;
    for (unsigned i = 0; i < newSize; ++i)
        fresh[i] = i < currentPos ? vec[i] : nullptr;
    delete[] vec;
    vec = fresh;
    currentSize = newSize;
    return true;
}

int BrenaLLVector::insert(KoralCursor* cursor) {
    // A grow step of 0 still grows by one slot.
    if (currentPos == currentSize && !grow(growSize ? growSize : 1))
        return 0;
    vec[currentPos++] = cursor;
    return 1;
}

void BrenaLLVector::remove(KoralCursor* cursor) {
    unsigned i = 0;
    while (i < currentPos && vec[i] != cursor)
        ++i;
    if (i == currentPos)
        return;
    // The last entry fills the gap, so slot order is not connection order.
    vec[i] = vec[--currentPos];
    vec[currentPos] = nullptr;
    // With 10 original slots and step 5 the limit is 10 / 3 + 5 = 8 free slots: at 15 slots, the
    // removal that leaves 7 entries shrinks the array to 10, which keeps 3 slots free.
    if (currentSize - currentPos == origSize / 3 + growSize && currentSize > origSize)
        shrink(growSize);
}

KoralCursor* BrenaLLVector::get(unsigned index) const { return index < currentPos ? vec[index] : nullptr; }

int BrenaLLVector::connect(KoralCursor* cursor, const void* list) {
    // The state is tested before insert runs, so a connected cursor is not stored twice.
    if (cursor->getState() != KoralCursor::notConnected || !insert(cursor))
        return 0;
    cursor->setItemPointer(nullptr);
    cursor->setState(KoralCursor::atStart);
    cursor->setListPtr(list);
    return 1;
}

namespace {
void clear(KoralCursor* cursor) {
    cursor->setItemPointer(nullptr);
    cursor->setState(KoralCursor::notConnected);
    cursor->setListPtr(nullptr);
}
}  // namespace

void BrenaLLVector::disconnect(KoralCursor* cursor) {
    remove(cursor);
    clear(cursor);
}

void BrenaLLVector::correctForUnlink(void* item, void* successor, bool lastItem) {
    for (unsigned i = 0; i < currentPos; ++i)
        vec[i]->correctForUnlink(item, successor, lastItem);
}

void BrenaLLVector::disconnectAll() {
    for (unsigned i = 0; i < currentPos; ++i) {
        clear(vec[i]);
        vec[i] = nullptr;
    }
    currentPos = 0;
}

namespace {
constexpr unsigned cursorSlots = 10;
constexpr unsigned cursorGrowth = 5;
}  // namespace

KoralListCursors::KoralListCursors() : vec(new BrenaLLVector(cursorSlots, cursorGrowth)) {}

KoralListCursors::~KoralListCursors() {
    // Without this the cursors would keep pointing at a list that is gone.
    if (vec)
        vec->disconnectAll();
    delete vec;
}

void KoralListCursors::disconnectCursor(KoralCursor* cursor) {
    if (vec && isMine(cursor))
        vec->disconnect(cursor);
}

void KoralListCursors::resetToStart(KoralCursor* cursor) {
    if (!isMine(cursor))
        return;
    cursor->setItemPointer(nullptr);
    cursor->setState(KoralCursor::atStart);
}

void* KoralListCursors::cursorItem(const KoralCursor* cursor) const {
    // Only onItem counts: after an unlink the pointer holds a successor that the cursor has not
    // stepped to yet.
    if (!isMine(cursor) || cursor->getState() != KoralCursor::onItem)
        return nullptr;
    return cursor->getItemPointer();
}

void KoralListCursors::correctForUnlink(void* item, void* successor, bool lastItem) {
    if (vec)
        vec->correctForUnlink(item, successor, lastItem);
}
