// A fake Ethernet port's multicast mapping for tests on the test kernel.
#pragma once
#include <string.h>
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/if_dl.h"
#include "prom/driverapi/OsErrno.h"

namespace iftest {
// Internet groups map to 01:00:5e plus the group's low 23 bits.
inline int fakeResolvemulti(struct ifnet*, struct sockaddr** llsa, struct sockaddr* sa) {
    if (sa->sa_family == AF_LINK)
        return 0;
    if (sa->sa_family != AF_INET)
        return osErrInvalid;
    auto* sdl = static_cast<struct sockaddr_dl*>(malloc(sizeof(struct sockaddr_dl), M_IFMADDR, M_NOWAIT));
    memset(sdl, 0, sizeof(*sdl));
    sdl->sdl_len = sizeof(*sdl);
    sdl->sdl_family = AF_LINK;
    sdl->sdl_alen = 6;
    const u_char* group = reinterpret_cast<const u_char*>(sa->sa_data) + 2;
    u_char mac[6] = {0x01, 0x00, 0x5e, u_char(group[1] & 0x7f), group[2], group[3]};
    memcpy(LLADDR(sdl), mac, 6);
    *llsa = reinterpret_cast<struct sockaddr*>(sdl);
    return 0;
}
}  // namespace iftest
