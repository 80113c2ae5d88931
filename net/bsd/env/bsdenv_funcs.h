// The one-slot table of "bsdEnv" (its word 15): registering bring-up functions.
#pragma once
#include "net/bsd/sys/ExportTable.h"

typedef void (*bsdenv_func_t)(void* argument);

#define BSDENV_FUNCS_SLOTS(SLOT, EMPTY, X) \
    SLOT(X, 0, void, bsdenv_initf, (bsdenv_func_t function, void* argument, int level), (function, argument, level))

EXPORT_TABLE_TYPE(bsdenv_funcs, BSDENV_FUNCS_SLOTS)

// The caller's pointer to the table, set by bsdenv_libinit.
extern const struct bsdenv_funcs* _bsdENVgruuk_funcs;
