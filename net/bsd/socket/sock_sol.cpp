// The export table `sol` of "SockDomainReg": the owner calls its own
// functions directly, every other stack driver through the table's stubs.
#include "net/bsd/sys/domain.h"
#include "net/bsd/socket/sol.h"

EXPORT_DATA_TABLE_INSTANCE(sol, SOL_SLOTS, sol)
EXPORT_DATA_TABLE_DIRECT(SOL_SLOTS)

const struct sol* _sol_table = &sol;

void sol_libinit() { _sol_table = &sol; }
int get_maxsockets() { return maxsockets; }
u_long get_sb_max() { return sb_max; }
u_quad_t get_so_gencnt() { return so_gencnt; }
struct domain* get_domains() { return domains; }
