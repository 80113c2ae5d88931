// The driver "IPv4Drv": the network layer (IP, the interface addresses,
// IGMP reports, ARP and the Internet routing hooks), exported through
// `ipv4_funcs`. The transport driver joins it at bring-up level 1.
#include "net/bsd/env/bsdenv.h"
#include "net/bsd/netinet/if_ether.h"
#include "net/bsd/netinet/igmp_var.h"
#include "net/bsd/netinet/in_join.h"
#include "net/bsd/netinet/in_rmx.h"
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/routing/nf.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

void ip_unit_init(void);
void ip_unit_start(void);

namespace {
// The layers' static state is zeroed before anything else, so nothing set up by the later calls is
// wiped. The callers' tables are bound next, ahead of the IP unit and the socket group.
int ipv4_init() {
    in_proto_zero_statics();
    arp_zero_statics();
    igmp_zero_statics();
    in_zero_statics();
    in_rmx_zero_statics();
    bsdenv_libinit();
    sol_libinit();
    net_libinit();
    ip_unit_init();
    socket_group_init();
    return 0;
}
// Keeps the order of the init: the IP unit first, then the socket group.
int ipv4_start() {
    ip_unit_start();
    socket_group_start();
    return 0;
}
// The command decides what `argument` points to: a join record for ipv4OpenJoin, an int to fill
// for ipv4OpenUnitCount. Setting a unit answers -2, which a caller can tell from the -1 of an
// unknown command.
int ipv4_open(unsigned command, void* argument, KoralDriver::OpenCallback, void*) {
    switch (command) {
    case ipv4OpenJoin:
        return ipv4_join(static_cast<struct ipua_join*>(argument));
    case ipv4OpenUnitCount:
        *static_cast<int*>(argument) = 0;  // no IP server units
        return 0xFFFF;
    case ipv4OpenSetUnit:
        return -2;
    default:
        return -1;
    }
}
int ipv4_control(int, unsigned, void*) { return -1; }
int ipv4_close(int) { return 0; }

// Callers look the driver up by name and read the table pointer stored behind its record; they
// take it back as const, so the cast here opens no writing.
ExportingDriver ipv4drv = {
    {"IPv4Drv", nullptr, ipv4_init, ipv4_start, ipv4_open, ipv4_control, ipv4_close, nullptr, nullptr, nullptr,
     0},
    const_cast<struct ipv4_funcs*>(&ipv4_funcs),
};

void inetPublish(PromInterface* area) {
    Koral_driverInitialize(area);
    Koral_driverPublish(&ipv4drv.driver);
}
}  // namespace

PromKernelPublish inetPublishRecord PROM_PUBLISH_AT(PublishOrder::IPv4)(inetPublish);
