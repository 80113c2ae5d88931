// Callers of "IPv4Drv": each plain name calls its slot of `ipv4_funcs`.
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsddrv/exports/CheckedStubs.h"

const struct ipv4_funcs* _ipv4_funcs_table;

IPV4_FUNCS_SLOTS(EXPORT_CHECKED_STUB_, EXPORT_EMPTY_NOTHING_, EXPORT_DATA_NOTHING_, _ipv4_funcs_table)

void inet_libinit() { _ipv4_funcs_table = export_stubs::tableOf<struct ipv4_funcs>("IPv4Drv"); }

struct in_ifaddrhead* get_in_ifaddrhead() { return _ipv4_funcs_table ? _ipv4_funcs_table->in_ifaddrhead : nullptr; }
u_char* get_inetctlerrmap() { return _ipv4_funcs_table ? _ipv4_funcs_table->inetctlerrmap : nullptr; }
