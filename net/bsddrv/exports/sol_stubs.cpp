// Callers of "SockDomainReg": each plain name calls its slot of `sol`, and
// the getters read the variables whose addresses the table holds.
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/KoralDriverApi.h"

const struct sol* _sol_table;

EXPORT_DATA_TABLE_STUBS(SOL_SLOTS, _sol_table)

void sol_libinit() {
    auto* owner = reinterpret_cast<ExportingDriver*>(Koral_driverLookup("SockDomainReg"));
    if (owner)
        _sol_table = static_cast<const struct sol*>(owner->exports);
    else
        Koral_driverPrintf("no SockDomainReg\n");
}

int get_maxsockets() { return *_sol_table->maxsockets; }
u_long get_sb_max() { return *_sol_table->sb_max; }
u_quad_t get_so_gencnt() { return *_sol_table->so_gencnt; }
struct domain* get_domains() { return *_sol_table->domains; }
