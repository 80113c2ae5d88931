// Kernel-event notes on socket buffers (kept with their filters; nothing in
// this system registers one).
#pragma once
#include "net/bsd/sys/bsd_queue.h"
#include "net/bsd/sys/bsd_types.h"

struct socket;
struct knote;

struct filterops {
    int f_isfd;
    int (*f_attach)(struct knote* kn);
    void (*f_detach)(struct knote* kn);
    int (*f_event)(struct knote* kn, long hint);
};

struct knote {
    SLIST_ENTRY(knote) kn_selnext;
    struct socket* kn_so;  // the socket the note watches
    short kn_filter;
    u_short kn_flags;
    u_int kn_fflags;
    long kn_data;
    struct filterops* kn_fop;
};
SLIST_HEAD(klist, knote);

#define EV_EOF 0x8000
