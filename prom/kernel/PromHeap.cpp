#include "prom/kernel/PromHeap.h"
#include "prom/kernel/Exception.h"
#include "prom/kernel/promComp.h"

using Header = PromHeap::Header;

Header PromHeap::_membase;
Header* PromHeap::_avail;
bool PromHeap::_badlist;

namespace {

// Block ends as addresses, so that a bad header cannot make pointer arithmetic overflow.
uintptr_t startOf(const Header* h) { return reinterpret_cast<uintptr_t>(h); }
uintptr_t endOf(const Header* h) { return startOf(h) + uintptr_t(h->size) * PromHeap::unit; }

void startOnFirstUse() {
    if (PromHeap::_avail)
        return;
    PromHeap::_membase.next = &PromHeap::_membase;
    PromHeap::_membase.size = 0;
    PromHeap::_avail = &PromHeap::_membase;
}

// Where a released block belongs: the free block it follows in address order.
Header* freeBlockBefore(const Header* block) {
    uintptr_t b = startOf(block);
    Header* p = PromHeap::_avail;
    for (;; p = p->next) {
        uintptr_t here = startOf(p), next = startOf(p->next);
        if (here <= b && b <= next)
            return p;
        if (next <= here && (b >= here || b <= next))
            return p;  // the wrap-around point of the list
    }
}

// Grows the heap by at least `units` from the work area; false when that
// left the heap unusable.
bool grow(uint32_t units) {
    if (units < PromHeap::growthUnits)
        units = PromHeap::growthUnits;
    auto* block = static_cast<Header*>(sysallocWork(units * PromHeap::unit));
    block->size = units;
    DeepkFree(block + 1);
    return !PromHeap::_badlist;
}

}  // namespace

void PromHeap::reset() {
    _avail = nullptr;
    _badlist = false;
    startOnFirstUse();
}

void* DeepkMalloc(uint32_t size) {
    if (size == 0)
        size = 4;
    if (size > PromHeap::largestRequest)
        return nullptr;
    uint32_t units = (size + 7) / PromHeap::unit + 1;
    startOnFirstUse();
    if (PromHeap::_badlist)
        return nullptr;

    Header* prev = PromHeap::_avail;
    for (Header* cur = prev->next;; prev = cur, cur = cur->next) {
        if (cur->size >= units) {
            if (cur->size > units + 2) {
                // The front is handed out; the rest takes its place in the list.
                auto* rest = reinterpret_cast<Header*>(startOf(cur) + uintptr_t(units) * PromHeap::unit);
                rest->size = cur->size - units;
                rest->next = cur->next;
                prev->next = rest;
                cur->size = units;
            } else {
                prev->next = cur->next;
            }
            PromHeap::_avail = prev;
            return cur + 1;
        }
        if (cur == PromHeap::_avail) {
            if (!grow(units))
                return nullptr;
            cur = PromHeap::_avail;  // the walk goes on from the grown list
        }
    }
}

void DeepkFree(void* pointer) {
    if (!pointer)
        return;
    startOnFirstUse();
    Header* block = static_cast<Header*>(pointer) - 1;
    Header* p = freeBlockBefore(block);
    Header* next = p->next;
    uintptr_t b = startOf(block), bEnd = endOf(block);

    bool startsInsideP = startOf(p) <= b && b < endOf(p);
    bool overlapsNext = b < startOf(next) && bEnd > startOf(next);
    if ((startsInsideP && bEnd > endOf(p)) || overlapsNext) {
        PromHeap::_badlist = true;
        return;
    }
    if (block == next || (startsInsideP && bEnd <= endOf(p)))
        return;  // released a second time

    if (bEnd == startOf(next) && next != &PromHeap::_membase) {
        block->size += next->size;
        block->next = next->next;
    } else {
        block->next = next;
    }
    if (endOf(p) == b) {
        p->size += block->size;
        p->next = block->next;
    } else {
        p->next = block;
    }
    PromHeap::_avail = p;
}

void* PromAlloc(uint32_t size, void*) {
    uint32_t level = Exception::disableInterrupts();
    void* block = DeepkMalloc(size);
    Exception::enableInterrupts(level);
    return block;
}

void PromDealloc(void* pointer, void*) {
    uint32_t level = Exception::disableInterrupts();
    DeepkFree(pointer);
    Exception::enableInterrupts(level);
}

void* PromBlockAlloc(uint32_t* sizePointer, int, const char*) {
    return sizePointer ? PromAlloc(*sizePointer, nullptr) : nullptr;
}

void PromBlockDealloc(void* pointer, int) { PromDealloc(pointer, nullptr); }
