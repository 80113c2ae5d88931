// A set of frame numbers 0 to range kept in the order they were first put:
// cell max (= range + 1) of the array heads a list whose links are the array
// cells themselves (a value's successor lies in its own cell, -1 ends it). A
// set whose array could not be had, or made with a range below 0, stays
// empty and ignores every put.
#pragma once

class VexMulticastNumberSet {
public:
    explicit VexMulticastNumberSet(int range);
    virtual ~VexMulticastNumberSet();

    VexMulticastNumberSet(const VexMulticastNumberSet&) = delete;
    VexMulticastNumberSet& operator=(const VexMulticastNumberSet&) = delete;

    // Appends the value unless it is outside 0..range or already there.
    void put(int value);
    // Removes and returns the first value; -1 when empty.
    int get();
    // Removes the value: 1, or 0 when it was not there.
    int get(int value);
    // A new array (owned by the caller) of the first min(size, depth)
    // values and -1; null without memory.
    int* readTop(int depth) const;
    int isEmpty() const { return !arr || arr[max] == -1; }
    int getSize() const;
    int* getArray() const { return arr; }

private:
    int* arr = nullptr;
    int max = 0;
};
