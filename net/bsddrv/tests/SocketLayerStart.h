// The socket layer of "SockDomainReg" and "BsdSock" started afresh: its
// zones, domain list and socket table reset and level 0 run, with the test
// domain's bindings forgotten and no domain registered yet.
#pragma once
#include "net/bsd/socket/socktab.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/sys/vm_zone.h"
#include "net/bsddrv/tests/testdomain/TestDomain.h"

inline void socket_layer_start() {
    zone_list_reset();
    uipc_domain_zero_statics();
    testdomain_reset();
    init_maxsockets();
    domaininit(nullptr);
    sd_init();
}
