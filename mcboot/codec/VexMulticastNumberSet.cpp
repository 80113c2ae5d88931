/*
 * Keeps a set of numbers in insertion order as a linked list inside one array, with a number's own
 * cell as its link. Adding, removing a given number and counting walk the list; taking the first
 * does not.
 */
#include "mcboot/codec/VexMulticastNumberSet.h"

VexMulticastNumberSet::VexMulticastNumberSet(int range) {
    // The limit keeps the array's byte size, 4 * (range + 2), below 2^31.
    if (range < 0 || range > 0x1FFFFFFD)
        return;
    arr = new int[range + 2];
    if (!arr)
        return;
    max = range + 1;
    // The other cells need no initial value, as put() writes a cell before it is reached.
    arr[max] = -1;
}

VexMulticastNumberSet::~VexMulticastNumberSet() { delete[] arr; }

void VexMulticastNumberSet::put(int value) {
    if (!arr || value < 0 || value >= max)
        return;
    int last = max;
    // One walk finds both a duplicate and the end. With range 4, putting 3 and then 1 leaves
    // arr[5] = 3, arr[3] = 1, arr[1] = -1.
    while (arr[last] != -1) {
        if (arr[last] == value)
            return;
        last = arr[last];
    }
    arr[last] = value;
    arr[value] = -1;
}

int VexMulticastNumberSet::get() {
    if (isEmpty())
        return -1;
    int first = arr[max];
    arr[max] = arr[first];
    return first;
}

int VexMulticastNumberSet::get(int value) {
    if (!arr || value < 0 || value >= max)
        return 0;
    // Looks for the predecessor, since the cell of an absent value may hold an old link.
    for (int previous = max; arr[previous] != -1; previous = arr[previous])
        if (arr[previous] == value) {
            arr[previous] = arr[value];
            return 1;
        }
    return 0;
}

int VexMulticastNumberSet::getSize() const {
    int size = 0;
    for (int at = arr ? arr[max] : -1; at != -1; at = arr[at])
        ++size;
    return size;
}

int* VexMulticastNumberSet::readTop(int depth) const {
    if (!arr)
        return nullptr;
    int size = getSize();
    int count = depth < 0 ? 0 : depth < size ? depth : size;
    int* top = new int[count + 1];
    if (!top)
        return nullptr;
    int at = arr[max];
    for (int i = 0; i < count; ++i, at = arr[at])
        top[i] = at;
    top[count] = -1;
    return top;
}
