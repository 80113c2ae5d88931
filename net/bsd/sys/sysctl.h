// The management-variable tree is left out: nothing registers a node or makes
// a request, and the stack's tunables keep their build-time defaults. The
// listing handlers keep their shape over a minimal request record.
#pragma once
#include "net/bsd/sys/bsd_types.h"

// A request's old value: the buffer the listing is written to.
struct sysctl_req {
    char* oldptr;
    size_t oldlen;  // size of the buffer
    size_t oldidx;  // bytes written (or needed, when the buffer is too small)
};

// Appends len bytes to the request; ENOMEM (osErrNoMemory) when they do not fit.
int sysctl_out(struct sysctl_req* req, const void* data, size_t len);
#define SYSCTL_OUT(req, data, len) sysctl_out((req), (data), (len))

// Tunables with their defaults. sb_max and maxsockets stay variables of the
// socket layer ("SockDomainReg" exports their addresses); these two are fixed.
#define SB_MAX 262144
constexpr int sb_efficiency = 8;
constexpr int somaxconn = 128;
