// Callers of "RoutingTable" (`netfunc`): each plain name calls its slot of
// `nf`. Without the table, or with the slot empty, a stub answers 13
// (osErrServiceMissing), a null pointer, or nothing.
#include "net/bsd/routing/nf.h"
#include "net/bsddrv/exports/CheckedStubs.h"

const struct nf* _nf_table;

NF_SLOTS(EXPORT_CHECKED_STUB_, EXPORT_EMPTY_NOTHING_, EXPORT_DATA_NOTHING_, _nf_table)

void net_libinit() {
    _nf_table = export_stubs::tableOf<struct nf>("RoutingTable");
}

struct radix_node_head** get_rt_tables() { return _nf_table ? _nf_table->rt_tables : nullptr; }
