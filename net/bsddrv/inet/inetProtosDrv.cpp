// The driver "InetProtos": the transport protocols. At bring-up level 1 it
// joins "IPv4Drv" and registers the Internet domain with the socket layer.
#include "net/bsd/env/bsdenv.h"
#include "net/bsd/netinet/in_join.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsd/routing/nf.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace {
// Handed to "IPv4Drv" with the join; nothing reads it.
uint32_t ipua_du[6];

void ipusers_connect(void*) {
    KoralDriver* ipv4 = Koral_driverLookup("IPv4Drv");
    KoralDriver* sdr = Koral_driverLookup("SockDomainReg");
    if (ipv4 == nullptr || sdr == nullptr)
        return;
    struct ipua_join join = {ippc_get_domain(), nullptr, ipua_du};
    ipv4->open(ipv4OpenJoin, &join, nullptr, nullptr);
    sdr->open(1, join.domain, nullptr, &_sol_table);
}

int ippc_init() {
    bsdenv_libinit();
    net_libinit();
    inet_libinit();
    bsdenv_initf(ipusers_connect, nullptr, 1);
    memset(ipua_du, 0, sizeof ipua_du);
    return 0;
}
int ippc_start() { return 0; }
int ippc_open(unsigned, void*, KoralDriver::OpenCallback, void*) { return -1; }
int ippc_control(int, unsigned, void*) { return -1; }
int ippc_close(int) { return 0; }

KoralDriver inetProtos = {"InetProtos", nullptr, ippc_init,  ippc_start, ippc_open, ippc_control,
                          ippc_close,   nullptr, nullptr,    nullptr,    0};

void ippcPublish(PromInterface* area) {
    Koral_driverInitialize(area);
    Koral_driverPublish(&inetProtos);
}
}  // namespace

PromKernelPublish ippcPublishRecord PROM_PUBLISH_AT(PublishOrder::InetProtos)(ippcPublish);
