// Link-level socket addresses (family 18): interface index and type, the
// name without terminator, then the hardware address.
#pragma once
#include "net/bsd/sys/bsd_types.h"

struct sockaddr_dl {
    u_char sdl_len;
    u_char sdl_family;
    u_short sdl_index;
    u_char sdl_type;
    u_char sdl_nlen;
    u_char sdl_alen;
    u_char sdl_slen;
    char sdl_data[46];
};

#define LLADDR(s) ((caddr_t)((s)->sdl_data + (s)->sdl_nlen))

#if defined(__i386__)
static_assert(sizeof(struct sockaddr_dl) == 54, "a link-level address is at least 54 bytes");
#endif
