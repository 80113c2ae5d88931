// The "Inet" driver: its init builds the stack, its start registers the
// AF_INET family, starts the tick and posts the BOOTP configuration.
#include "net/linux/include/af_inet.h"
#include "net/linux/include/layers.h"
#include "net/linux/include/protocol.h"
#include "prom/boot/BootpHooks.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {

// Drops chains and counters so that init starts with no socks hashed.
void clear_protocol(proto& prot) {
    for (sock*& head : prot.sock_array)
        head = nullptr;
    prot.inuse = 0;
    prot.highestinuse = 0;
}

KoralDriver inetDriver;

}  // namespace

// The protocol list is rebuilt before the loop walks it, and the protocols are in the table before
// timers, ARP and IP are set up.
int inetInit() {
    dev_init();
    inet_init_protocol();
    clear_protocol(tcp_prot);
    clear_protocol(udp_prot);
    clear_protocol(raw_prot);
    Koral_driverPrintf("IP Protocols: ");
    for (inet_protocol* p = inet_protocol_base; p;) {
        // inet_add_protocol reuses p->next for the hash chain, so the list's successor must be
        // read first.
        inet_protocol* next = p->next;
        inet_add_protocol(p);
        Koral_driverPrintf("%s%s", p->name, next ? ", " : "\n");
        p = next;
    }
    init_nettimer();
    init_netTimer();
    arp_init();
    ip_init();
    tcp_init();
    return 0;
}

// Registers the family before starting the tick and sending configIP. If "sockReg" is missing or
// refuses, neither of those happens, yet the result is still 0.
int inetStart() {
    KoralDriver* reg = Koral_driverLookup("sockReg");
    if (!reg || !reg->open)
        return 0;
    if (reg->open(1, &inet_proto_ops, nullptr, nullptr) < 0)
        return 0;
    start_nettimer();
    Koral_driverSendSignal(configIP, nullptr);
    return 0;
}

void afinet_publish(PromInterface* area) {
    Koral_driverInitialize(area);
    // The record is reset first, so fields not set here hold their defaults.
    inetDriver = KoralDriver{};
    inetDriver.driverName = "Inet";
    inetDriver.init = inetInit;
    inetDriver.start = inetStart;
    Koral_driverPublish(&inetDriver);
}
