// The test interface "eth0" with the address 10.1.2.3/24 and its interface
// route, attached through the plain names of `nf` (the caller binds them).
#pragma once
#include <string.h>
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/sys/route.h"
#include "net/bsd/routing/nf.h"

// Builds one Ethernet interface with its address and hands it to the network stack under test. The
// address words are stored in network order on a little-endian host, so 0x0302010A lies in memory
// as 10, 1, 2, 3. The address record joins the list after if_attach, because a zeroed tail queue
// head cannot take an insertion. The stack keeps pointers into this object, so it must outlive its
// use there.
struct TestEth0 {
    struct ifnet ifp;
    struct sockaddr_in address, mask;
    struct ifaddr record;

    static int discard(struct ifnet*, struct mbuf*, struct sockaddr*, struct rtentry*) { return 0; }

    void attach() {
        memset(this, 0, sizeof *this);
        ifp.if_name = "eth";
        ifp.if_type = IFT_ETHER;
        ifp.if_mtu = 1500;
        ifp.if_flags = IFF_UP | IFF_RUNNING | IFF_BROADCAST;
        ifp.if_output = discard;
        ifp.if_snd.ifq_maxlen = 50;
        if_attach(&ifp);
        address = {sizeof address, AF_INET, 0, 0x0302010A, {}};
        mask = {sizeof mask, AF_INET, 0, 0x00FFFFFF, {}};
        record.ifa_addr = reinterpret_cast<struct sockaddr*>(&address);
        record.ifa_netmask = reinterpret_cast<struct sockaddr*>(&mask);
        record.ifa_ifp = &ifp;
        record.ifa_refcnt = 1;
        TAILQ_INSERT_TAIL(&ifp.if_addrhead, &record, ifa_link);
        rtinit(&record, RTM_ADD, 0);
    }
};
