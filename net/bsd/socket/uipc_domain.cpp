// The domain registry, the protocols' timers and the socket zone.
#include "net/bsd/sys/callout.h"
#include "net/bsd/sys/domain.h"
#include "net/bsd/sys/kernel_shims.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/sys/vm_zone.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/KoralDriverApi.h"

// Keeps the linked list of protocol domains that socket creation searches and the timers walk. A
// domain is linked first and initialised next, and its switch entries can then be found by family,
// type and protocol. init_maxsockets has to run before domaininit, which sizes the socket zone
// from maxsockets. domainstart arms two timeouts that rearm themselves on each run.
struct domain* domains;
int maxsockets;

constexpr int maxfiles = 1024;

void uipc_domain_zero_statics(void) { domains = nullptr; }

void net_init_domain(struct domain* dp) {
    unsigned s = splnet();
    if (dp->dom_init)
        (*dp->dom_init)();
    for (struct protosw* pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++) {
        // socreate reads pr_usrreqs without a null test, so an entry lacking it is reported at
        // registration.
        if (pr->pr_usrreqs == nullptr)
            Koral_driverReloadRequest("domaininit: %ssw[%d] has no usrreqs!", dp->dom_name,
                                      (int)(pr - dp->dom_protosw));
        if (pr->pr_init)
            (*pr->pr_init)();
    }
    // Computed after the init hooks, so that a hook raising max_linkhdr or max_protohdr is
    // counted. With 16 and 40 bytes, max_hdr is 56 and max_datalen is MHLEN minus 56.
    max_hdr = max_linkhdr + max_protohdr;
    max_datalen = MHLEN - max_hdr;
    splx(s);
}

void net_add_domain(void* data) {
    auto* dp = static_cast<struct domain*>(data);
    unsigned s = splnet();
    // The newest domain goes to the head, so it wins if its family is already listed. Being linked
    // before net_init_domain runs, it can be looked up by its own init hooks.
    dp->dom_next = domains;
    domains = dp;
    splx(s);
    net_init_domain(dp);
}

void domaininit(void*) {
    socket_zone = zinit("socket", sizeof(struct socket), maxsockets, ZONE_INTERRUPT, 0);
    if (max_linkhdr < 16)
        max_linkhdr = 16;
}

void domainstart(void*) {
    timeout(pffasttimo, nullptr, 1);
    timeout(pfslowtimo, nullptr, 1);
}

static struct domain* pffinddomain(int family) {
    struct domain* dp;
    for (dp = domains; dp; dp = dp->dom_next)
        if (dp->dom_family == family)
            break;
    return dp;
}

struct protosw* pffindtype(int family, int type) {
    struct domain* dp = pffinddomain(family);
    if (dp == nullptr)
        return nullptr;
    for (struct protosw* pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
        if (pr->pr_type && pr->pr_type == type)
            return pr;
    return nullptr;
}

// An exact match wins. For SOCK_RAW, the first raw entry with protocol 0 is the fallback for a
// protocol number that has no entry of its own.
struct protosw* _pffindproto(int family, int protocol, int type) {
    if (family == 0)
        return nullptr;
    struct domain* dp = pffinddomain(family);
    if (dp == nullptr)
        return nullptr;
    struct protosw* maybe = nullptr;
    for (struct protosw* pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++) {
        if (pr->pr_protocol == protocol && pr->pr_type == type)
            return pr;
        if (type == SOCK_RAW && pr->pr_type == SOCK_RAW && pr->pr_protocol == 0 && maybe == nullptr)
            maybe = pr;
    }
    return maybe;
}

void _pfctlinput(int cmd, struct sockaddr* sa) {
    for (struct domain* dp = domains; dp; dp = dp->dom_next)
        for (struct protosw* pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
            if (pr->pr_ctlinput)
                (*pr->pr_ctlinput)(cmd, sa, nullptr);
}

// Calls one timer hook of every protocol of every domain.
static void everyProtocol(void (*protosw::*hook)(void)) {
    for (struct domain* dp = domains; dp; dp = dp->dom_next)
        for (struct protosw* pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
            if (pr->*hook)
                (pr->*hook)();
}

void pfslowtimo(void*) {
    everyProtocol(&protosw::pr_slowtimo);
    timeout(pfslowtimo, nullptr, hz / 2);
}

void pffasttimo(void*) {
    everyProtocol(&protosw::pr_fasttimo);
    timeout(pffasttimo, nullptr, hz / 5);
}

void init_maxsockets(void) {
    int value = 0;
    getenv_int("kern.ipc.maxsockets", &value);
    // The setting can only raise the limit: 500 is below maxfiles and is ignored, as is an unset
    // value, which stays 0.
    int limit = maxfiles > NMBCLUSTERS ? maxfiles : NMBCLUSTERS;
    maxsockets = value > limit ? value : limit;
}
