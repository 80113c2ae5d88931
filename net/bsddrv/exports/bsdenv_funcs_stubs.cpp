// Callers of "bsdEnv": bsdenv_initf calls slot 0 of its table.
#include "net/bsd/env/bsdenv_funcs.h"

EXPORT_TABLE_STUBS(BSDENV_FUNCS_SLOTS, _bsdENVgruuk_funcs)
