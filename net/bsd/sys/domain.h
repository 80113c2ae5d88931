// Protocol domains: one record per address family, with its protocol switch.
#pragma once
#include "net/bsd/sys/bsd_types.h"

struct mbuf;
struct protosw;

struct domain {
    int dom_family;
    const char* dom_name;
    void (*dom_init)(void);
    int (*dom_externalize)(struct mbuf*);
    void (*dom_dispose)(struct mbuf*);
    struct protosw* dom_protosw;
    struct protosw* dom_protoswNPROTOSW;
    struct domain* dom_next;
    int (*dom_rtattach)(void**, int);
    int dom_rtoffset;
    int dom_maxrtkey;
};

#if defined(__i386__)
static_assert(sizeof(struct domain) == 44, "a domain is 11 words");
#endif
