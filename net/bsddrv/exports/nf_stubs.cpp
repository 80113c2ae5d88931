// Callers of "RoutingTable" (`netfunc`): each plain name calls its slot of
// `nf`. Without the table, or with the slot empty, a stub answers 13
// (osErrServiceMissing), a null pointer, or nothing.
#include "net/bsddrv/exports/nf.h"
#include "net/bsddrv/exports/MissingAnswer.h"
#include "prom/driverapi/KoralDriverApi.h"

const struct nf* _nf_table;

#define NF_STUB_(X, n, ret, name, params, args)               \
    ret name params {                                         \
        if (_nf_table == nullptr || _nf_table->name == nullptr) \
            return MissingAnswer<ret>::value();               \
        return _nf_table->name args;                          \
    }
NF_SLOTS(NF_STUB_, EXPORT_EMPTY_NOTHING_, EXPORT_DATA_NOTHING_, unused)

void net_libinit() {
    auto* owner = reinterpret_cast<ExportingDriver*>(Koral_driverLookup("RoutingTable"));
    _nf_table = owner ? static_cast<const struct nf*>(owner->exports) : nullptr;
}

struct radix_node_head** get_rt_tables() { return _nf_table ? _nf_table->rt_tables : nullptr; }
