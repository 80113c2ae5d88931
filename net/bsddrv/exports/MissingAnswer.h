// What a stub of an export table answers when its owner or slot is missing:
// 13 (osErrServiceMissing) for numbers, a null pointer, or nothing.
#pragma once
#include "prom/driverapi/OsErrno.h"

template <class T>
struct MissingAnswer {
    static T value() { return T(osErrServiceMissing); }
};
template <class T>
struct MissingAnswer<T*> {
    static T* value() { return nullptr; }
};
template <>
struct MissingAnswer<void> {
    static void value() {}
};
