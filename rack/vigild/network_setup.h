// The unit's interfaces and routes from sysconfig, by the system's
// interface and route requests on a datagram socket. Addresses are 4 bytes
// in network order.
#pragma once
#include <stdint.h>

// Brings "lo" up (when it is down) and "eth0" into the configured state,
// then adds the local network route and the default route, replacing the
// default route of the previous call. 1 when every step up to eth0's flags
// succeeded, 0 when one failed (later steps are then skipped). The caller
// holds the sysconfig lock.
int configure_network();
// The interface's flags (sign-extended 16-bit value), or -1.
int interface_flags_get(const char* interface_name);
// One route request each on a fresh socket; 0, or -1 on failure.
int route_add(const uint8_t* destination, const uint8_t* genmask, const uint8_t* gateway, int flags,
              int metric, const char* device);
int route_delete(const uint8_t* destination, const uint8_t* genmask, const uint8_t* gateway, int flags,
                 int metric, const char* device);

enum {
    ROUTE_UP = 0x01,
    ROUTE_GATEWAY = 0x02,
    INTERFACE_UP = 0x01,
    INTERFACE_BROADCAST = 0x02,
    INTERFACE_LOOPBACK = 0x08,
    INTERFACE_RUNNING = 0x40,
};

// The default route that the last call added: set and gateway.
extern int default_route_set;
extern uint8_t saved_gateway[4];
