// Callers of "bsdEnv": bsdenv_initf calls slot 0 of its table.
#include "net/bsddrv/exports/bsdenv_funcs.h"

EXPORT_TABLE_STUBS(BSDENV_FUNCS_SLOTS, _bsdENVgruuk_funcs)
