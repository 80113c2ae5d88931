// The order in which start-up calls the drivers' publish functions. It is
// load-bearing: it numbers the Ethernet ports (Tulip ports before Intel
// ports) and decides which record heads the driver list ("Console", published
// last) and so the order of every driver's init and start.
//
// Each publish record takes its place with PROM_PUBLISH_AT: the constructors
// are emitted in priority order and run from the last to the first, so the
// publish list is called in the order below, whatever the link order.
#pragma once

namespace PublishOrder {
enum : int {
    BootMediaTable = 1001,
    HostServer,
    KernelExecutionSupport,
    TftpFileBoot,
    MultiProtocolDriver,  // minboot only; the multicast transports register with it when started
    MultiCastBootEthernet,  // minboot: started after the UDP transport, so its slot and its connect come last
    MultiCastBootUdp,       // minboot: started first, registry slot 0
    TulipEthernet,
    BsdEnvironment,
    IntelEthernet,
    EthernetGlue,
    InetProtos,
    IPv4,
    CompatibilitySockets,
    Routing,
    Sockets,
    Loopback,      // minboot: "lo"
    Inet,          // minboot: the Linux-derived stack, initialised after
    LinuxSockets,  // "sockDrv" and "sockReg"
    Console,
};
}

#define PROM_PUBLISH_AT(position) __attribute__((init_priority(position)))
