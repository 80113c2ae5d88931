// The records of a control-block listing: a generation record before and
// after, and one record per block with its socket's exported state.
#pragma once
#include "net/bsd/netinet/in_pcb.h"
#include "net/bsd/sys/socketvar.h"

struct xinpgen {
    size_t xig_len;
    u_int xig_count;
    u_quad_t xig_gen;
    u_quad_t xig_sogen;
};

struct xinpcb {
    size_t xi_len;
    struct inpcb xi_inp;
    struct xsocket xi_socket;
    u_quad_t xi_alignment_hack;
};

#if defined(__i386__)
static_assert(sizeof(struct xinpgen) == 24, "a generation record is 24 bytes");
static_assert(sizeof(struct xinpcb) == 284, "a listed block is 284 bytes");
#endif
