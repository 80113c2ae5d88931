// A stand-in "RoutingTable": the `nf` slots 27 (ifioctl) and 7 (rtioctl)
// over a fixed interface list ("eth0" 10.1.2.3, "eth1" 10.1.2.4, "lo0"
// 127.0.0.1).
#include "net/bsd/sys/if_req.h"
#include "net/bsd/routing/nf.h"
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
// The addresses are written for a little-endian machine: 0x0302010A lies in memory as 0A 01 02 03,
// which is 10.1.2.3. The cast of 0x8000 keeps the combined flags within a short, as the braces
// allow no narrowing.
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
        // `ifc_len` comes in as the buffer's size in bytes and goes out as the bytes filled. Just
        // whole entries count: a buffer for two gets "eth0" and "eth1", and the answer is still 0.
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
    // The name is looked up before the command is examined, so an unknown interface answers
    // osErrNoDevice even for an unsupported command.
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

// Static storage leaves the slots that `publish` does not set at null.
struct nf table;

ExportingDriver record;

int init() { return 0; }

void publish(PromInterface* area) {
    // The API must be bound to the area before Koral_driverPublish is called through it, and the
    // table is filled first so that whoever finds the record finds its functions.
    Koral_driverInitialize(area);
    table.ifioctl = standin_ifioctl;
    table.rtioctl = standin_rtioctl;
    record.driver.driverName = "RoutingTable";
    record.driver.init = init;
    record.exports = &table;
    Koral_driverPublish(&record.driver);
}
}  // namespace

PromKernelPublish routeStandInPublishRecord PROM_PUBLISH_AT(PublishOrder::Routing)(publish);
