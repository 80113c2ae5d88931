// A small family-2 domain for the socket layer's tests: a datagram protocol
// with addresses (17) and a stream protocol (6) with listen, accept, a
// connect that completes when the test says so, flow control and FIN.
// Addresses are socket addresses whose first two data bytes are a port.
#pragma once
#include "net/bsd/sys/domain.h"
#include "net/bsd/sys/socket.h"

extern struct domain testdomain;
// The domain with an entry that lacks its user requests (index 1).
extern struct domain brokendomain;

// Completes every pending stream connection (both ends connected).
void testdomain_complete_connections();
// Forgets all bindings and pending connections.
void testdomain_reset();

// A socket address of the test domain for a port.
struct sockaddr testdomain_address(int port);
