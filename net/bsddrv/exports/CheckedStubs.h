// Callers' stubs that check their binding: without the owner's table, or with
// the slot empty, a stub answers 13 (osErrServiceMissing), a null pointer, or
// nothing.
#pragma once
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace export_stubs {
template <class T>
struct Missing {
    static T value() { return T(osErrServiceMissing); }
};
template <class T>
struct Missing<T*> {
    static T* value() { return nullptr; }
};
template <>
struct Missing<void> {
    static void value() {}
};

// The export table of the published driver `name`, or null.
template <class Table>
const Table* tableOf(const char* name) {
    auto* owner = reinterpret_cast<ExportingDriver*>(Koral_driverLookup(name));
    return owner ? static_cast<const Table*>(owner->exports) : nullptr;
}
}  // namespace export_stubs

// A slot macro for a table's slot list, with X = the caller's table pointer.
#define EXPORT_CHECKED_STUB_(table, n, ret, name, params, args)         \
    ret name params {                                                   \
        if (table == nullptr || table->name == nullptr)                 \
            return export_stubs::Missing<ret>::value();                 \
        return table->name args;                                        \
    }
