// The frame of TCP's user requests.
#pragma once
#include "net/bsd/netinet/tcp_var.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/sys/spl.h"

// Runs a request on the socket's control block with interrupts disabled;
// without a control block it answers `missing`.
template <typename Request>
int withBlock(struct socket* so, int missing, Request request) {
    unsigned s = splnet();
    struct inpcb* inp = sotoinpcb(so);
    int error = inp && intotcpcb(inp) ? request(intotcpcb(inp)) : missing;
    splx(s);
    return error;
}
