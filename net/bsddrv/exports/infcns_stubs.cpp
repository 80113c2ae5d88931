// Callers of "IfNet" (`ifnetfunc`): each plain name calls its slot of `infcns`.
#include "net/bsd/routing/infcns.h"
#include "net/bsddrv/exports/CheckedStubs.h"

const struct infcns* _infcns_table;

INFCNS_SLOTS(EXPORT_CHECKED_STUB_, EXPORT_EMPTY_NOTHING_, _infcns_table)

void ifnetfunc_init() { _infcns_table = export_stubs::tableOf<struct infcns>("IfNet"); }
