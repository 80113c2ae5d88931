// The Internet drivers' start-up on the test kernel: their state reset, "lo"
// attached, and "IPv4Drv" joined to "InetProtos" with its export table bound.
#pragma once
#include <stdint.h>
#include "net/bsd/netinet/if_ether.h"
#include "net/bsd/netinet/igmp_var.h"
#include "net/bsd/netinet/in_join.h"
#include "net/bsd/netinet/in_rmx.h"
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/sys/if.h"
#include "net/bsd/netinet/ipv4_funcs.h"

namespace inettest {
// Returns ipv4_join's answer, join then holding "IPv4Drv"'s domain and
// exports. du is the transport's unit record and outlives the stack.
inline int joinInet(struct ipua_join& join, uint32_t* du) {
    _ipv4_funcs_table = &ipv4_funcs;
    in_proto_zero_statics();
    arp_zero_statics();
    igmp_zero_statics();
    in_zero_statics();
    in_rmx_zero_statics();
    loopattach(nullptr);
    join = {ippc_get_domain(), nullptr, du};
    return ipv4_join(&join);
}
}  // namespace inettest
