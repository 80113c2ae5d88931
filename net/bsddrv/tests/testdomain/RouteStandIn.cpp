// A stand-in "RoutingTable": the `nf` slots 27 (ifioctl) and 7 (rtioctl)
// over a fixed interface list ("eth0" 10.1.2.3, "eth1" 10.1.2.4, "lo0"
// 127.0.0.1), and a family-17 domain whose raw sockets keep the routing
// messages written to them.
#include "net/bsd/env/bsdenv.h"
#include "net/bsd/sys/domain.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsddrv/exports/nf.h"
#include "net/bsddrv/exports/sol.h"
#include "net/bsddrv/tests/testdomain/TestDomainControl.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace {
struct Interface {
    const char* name;
    uint32_t address;  // network order
    short flags;       // BSD numbering
};
const Interface interfaces[] = {
    {"eth0", 0x0302010A, 0x1 | 0x2 | 0x40 | short(0x8000)},
    {"eth1", 0x0402010A, 0x1 | 0x2 | 0x40},
    {"lo0", 0x0100007F, 0x1 | 0x8 | 0x40 | short(0x8000)},
};

const Interface* find(const char* name) {
    for (const Interface& i : interfaces)
        if (strcmp(i.name, name) == 0)
            return &i;
    return nullptr;
}

int standin_ifioctl(struct socket*, u_long cmd, caddr_t data, struct proc*) {
    if (cmd == SIOCGIFCONF) {
        auto* conf = reinterpret_cast<struct ifconf*>(data);
        int room = conf->ifc_len / (int)sizeof(struct ifreq), n = 0;
        for (const Interface& i : interfaces) {
            if (n == room)
                break;
            struct ifreq r = {};
            strcpy(r.ifr_name, i.name);
            struct sockaddr_in sin = {sizeof sin, AF_INET, 0, i.address, {}};
            memcpy(&r.ifr_addr, &sin, sizeof sin);
            memcpy(conf->ifc_buf + n++ * sizeof r, &r, sizeof r);
        }
        conf->ifc_len = n * sizeof(struct ifreq);
        return 0;
    }
    auto* r = reinterpret_cast<struct ifreq*>(data);
    const Interface* i = find(r->ifr_name);
    if (i == nullptr)
        return osErrNoDevice;
    switch (cmd) {
    case SIOCGIFFLAGS:
        r->ifr_flags = i->flags;
        return 0;
    case SIOCGIFADDR: {
        struct sockaddr_in sin = {sizeof sin, AF_INET, 0, i->address, {}};
        memcpy(&r->ifr_addr, &sin, sizeof sin);
        return 0;
    }
    default:
        return osErrNotSupported;
    }
}

int standin_rtioctl(u_long, caddr_t, struct proc*) { return osErrNoDevice; }

struct nf table;

// The family-17 domain: sends are kept, byte for byte.
TestRouteCapture capture;
int failSends;

int rawAttach(struct socket* so, int, struct proc*) {
    so->so_pcb = &capture;
    int error = soreserve(so, 8192, 8192);
    if (error == 0)
        soisconnected(so);
    return error;
}
int rawDetach(struct socket* so) {
    so->so_pcb = nullptr;
    return 0;
}
int rawAbort(struct socket* so) {
    rawDetach(so);
    sofree(so);
    return 0;
}
int rawSend(struct socket*, int, struct mbuf* m, struct sockaddr*, struct mbuf* control, struct proc*) {
    int error = failSends ? osErrNoBufferSpace : 0;
    int length = m->m_pkthdr.len;
    if (error == 0 && capture.length + length <= (int)sizeof capture.bytes) {
        m_copydata(m, 0, length, reinterpret_cast<caddr_t>(capture.bytes + capture.length));
        capture.length += length;
        capture.count++;
    }
    m_freem(m);
    if (control)
        m_freem(control);
    return error;
}
int rawNothing(struct socket*) { return 0; }
int rawBind(struct socket*, struct sockaddr*, struct proc*) { return 0; }
int rawName(struct socket*, struct sockaddr** nam) {
    *nam = nullptr;
    return 0;
}

struct pr_usrreqs rawRequests = {
    rawAbort,  pru_accept_notsupp, rawAttach,       rawBind,          pru_connect_notsupp, pru_connect2_notsupp,
    pru_control_notsupp, rawDetach, rawNothing,     pru_listen_notsupp, rawName,           pru_rcvd_notsupp,
    pru_rcvoob_notsupp, rawSend,    pru_sense_null, rawNothing,       rawName,             sosend,
    soreceive,          sopoll,
};

extern struct domain routedomain;
struct protosw routesw[] = {
    {SOCK_RAW, &routedomain, 0, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, &rawRequests},
};
struct domain routedomain = {AF_ROUTE, "route", nullptr, nullptr, nullptr, routesw, routesw + 1,
                             nullptr, nullptr, 0, 0};

void registerDomain(void*) {
    KoralDriver* registry = Koral_driverLookup("SockDomainReg");
    if (registry)
        registry->open(1, &routedomain, nullptr, &_sol_table);
}

int init() {
    bsdenv_libinit();
    capture = {};
    bsdenv_initf(registerDomain, nullptr, 1);
    return 0;
}

int control(int, unsigned code, void* argument) {
    switch (code) {
    case testRouteMessages:
        *static_cast<TestRouteCapture*>(argument) = capture;
        return 0;
    case testRouteFailSends:
        failSends = *static_cast<int*>(argument);
        return 0;
    default:
        return -1;
    }
}

ExportingDriver record;

void publish(PromInterface* area) {
    Koral_driverInitialize(area);
    table.ifioctl = standin_ifioctl;
    table.rtioctl = standin_rtioctl;
    record.driver.driverName = "RoutingTable";
    record.driver.init = init;
    record.driver.control = control;
    record.exports = &table;
    Koral_driverPublish(&record.driver);
}
}  // namespace

PromKernelPublish routeStandInPublishRecord PROM_PUBLISH_AT(PublishOrder::Routing)(publish);
