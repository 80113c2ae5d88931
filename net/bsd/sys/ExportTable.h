// Export tables of the stack drivers. A table's header holds one slot list,
//
//   #define NAME_SLOTS(SLOT, EMPTY, X)
//       SLOT(X, 0, int, sowakeup, (struct socket* so), (so))
//       EMPTY(X, 1) ...
//
// (with a backslash behind each line but the last),
// one entry per word in slot order, and the macros below turn it into the
// typed table (slot N at byte 4N, checked), the owner's constant-initialised
// instance of `_name` functions, and the callers' plain-name stubs that call
// slot N through the caller's own pointer to the owner's table.
#pragma once
#include <stddef.h>

#define EXPORT_SLOT_MEMBER_(X, n, ret, name, params, args) ret(*name) params;
#define EXPORT_EMPTY_MEMBER_(X, n) void* empty_##n;
#define EXPORT_SLOT_ASSERT_(table, n, ret, name, params, args) \
    static_assert(offsetof(table, name) == 4 * (n), #table " slot " #n " is " #name);
#define EXPORT_EMPTY_ASSERT_(table, n) static_assert(offsetof(table, empty_##n) == 4 * (n), #table " slot " #n);
#define EXPORT_SLOT_OWNER_(X, n, ret, name, params, args) _##name,
#define EXPORT_EMPTY_OWNER_(X, n) nullptr,
#define EXPORT_SLOT_STUB_(pointer, n, ret, name, params, args) \
    ret name params { return pointer->name args; }
#define EXPORT_SLOT_DIRECT_(X, n, ret, name, params, args) \
    ret name params { return _##name args; }
#define EXPORT_SLOT_DECLARE_OWN_(X, n, ret, name, params, args) ret _##name params;
#define EXPORT_SLOT_DECLARE_PLAIN_(X, n, ret, name, params, args) ret name params;
#define EXPORT_EMPTY_NOTHING_(X, n)

#if defined(__i386__)
#define EXPORT_TABLE_ASSERTS_(table, SLOTS) SLOTS(EXPORT_SLOT_ASSERT_, EXPORT_EMPTY_ASSERT_, table)
#else
#define EXPORT_TABLE_ASSERTS_(table, SLOTS)
#endif

// The typed table `struct table`, its slot offsets checked in the i386 builds,
// and the declarations of the owner's `_name` and the plain `name` functions.
#define EXPORT_TABLE_TYPE(table, SLOTS)                                   \
    struct table {                                                        \
        SLOTS(EXPORT_SLOT_MEMBER_, EXPORT_EMPTY_MEMBER_, table)           \
    };                                                                    \
    EXPORT_TABLE_ASSERTS_(table, SLOTS)                                   \
    SLOTS(EXPORT_SLOT_DECLARE_OWN_, EXPORT_EMPTY_NOTHING_, table)         \
    SLOTS(EXPORT_SLOT_DECLARE_PLAIN_, EXPORT_EMPTY_NOTHING_, table)

// The owner's table, constant-initialised so that callers may use it before
// the owner's init has run.
#define EXPORT_TABLE_INSTANCE(table, SLOTS, instance) \
    const struct table instance = {SLOTS(EXPORT_SLOT_OWNER_, EXPORT_EMPTY_OWNER_, table)};

// Callers: each plain name calls its slot through `pointer`.
#define EXPORT_TABLE_STUBS(SLOTS, pointer) SLOTS(EXPORT_SLOT_STUB_, EXPORT_EMPTY_NOTHING_, pointer)

// The owner: each plain name is its own `_name`, called directly.
#define EXPORT_TABLE_DIRECT(SLOTS) SLOTS(EXPORT_SLOT_DIRECT_, EXPORT_EMPTY_NOTHING_, unused)

// Tables that also export the addresses of variables: their slot list takes a
// third kind, DATA(X, n, type, name), whose slot holds &name (an array's
// first element).
#define EXPORT_DATA_MEMBER_(X, n, type, name) type* name;
#define EXPORT_DATA_ASSERT_(table, n, type, name) \
    static_assert(offsetof(table, name) == 4 * (n), #table " slot " #n " is &" #name);
#define EXPORT_DATA_OWNER_(X, n, type, name) (type*)&name,
#define EXPORT_DATA_NOTHING_(X, n, type, name)

#if defined(__i386__)
#define EXPORT_DATA_TABLE_ASSERTS_(table, SLOTS) \
    SLOTS(EXPORT_SLOT_ASSERT_, EXPORT_EMPTY_ASSERT_, EXPORT_DATA_ASSERT_, table)
#else
#define EXPORT_DATA_TABLE_ASSERTS_(table, SLOTS)
#endif

#define EXPORT_DATA_TABLE_TYPE(table, SLOTS)                                                 \
    struct table {                                                                           \
        SLOTS(EXPORT_SLOT_MEMBER_, EXPORT_EMPTY_MEMBER_, EXPORT_DATA_MEMBER_, table)         \
    };                                                                                       \
    EXPORT_DATA_TABLE_ASSERTS_(table, SLOTS)                                                 \
    SLOTS(EXPORT_SLOT_DECLARE_OWN_, EXPORT_EMPTY_NOTHING_, EXPORT_DATA_NOTHING_, table)      \
    SLOTS(EXPORT_SLOT_DECLARE_PLAIN_, EXPORT_EMPTY_NOTHING_, EXPORT_DATA_NOTHING_, table)
#define EXPORT_DATA_TABLE_INSTANCE(table, SLOTS, instance) \
    const struct table instance = {SLOTS(EXPORT_SLOT_OWNER_, EXPORT_EMPTY_OWNER_, EXPORT_DATA_OWNER_, table)};
#define EXPORT_DATA_TABLE_STUBS(SLOTS, pointer) \
    SLOTS(EXPORT_SLOT_STUB_, EXPORT_EMPTY_NOTHING_, EXPORT_DATA_NOTHING_, pointer)
#define EXPORT_DATA_TABLE_DIRECT(SLOTS) \
    SLOTS(EXPORT_SLOT_DIRECT_, EXPORT_EMPTY_NOTHING_, EXPORT_DATA_NOTHING_, unused)
