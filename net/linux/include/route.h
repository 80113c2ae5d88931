// The IPv4 route table: one list ordered from the most specific mask to the
// least, and the route request record of SIOCADDRT/SIOCDELRT.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "net/linux/include/af_inet.h"

struct device;
struct options;

enum : uint8_t {
    RTF_UP = 0x1,
    RTF_GATEWAY = 0x2,
    RTF_HOST = 0x4,
    RTF_DYNAMIC = 0x10,
    RTF_MSS = 0x40,
    RTF_WINDOW = 0x80,
};

enum : unsigned {
    SIOCADDRT = 0x890B,
    SIOCDELRT = 0x890C,
};

struct rtable {
    rtable* rt_next;
    uint32_t rt_dst;
    uint32_t rt_mask;
    uint32_t rt_gateway;
    uint8_t rt_flags;
    uint8_t rt_metric;
    uint16_t rt_refcnt;
    uint32_t rt_use;
    uint16_t rt_mss;
    uint32_t rt_window;
    device* rt_dev;
};

// The request record the route command fills.
struct rtentry {
    uint32_t rt_hash;
    sockaddr_in rt_dst;
    sockaddr_in rt_gateway;
    sockaddr_in rt_genmask;
    uint16_t rt_flags;
    uint16_t rt_refcnt;
    uint32_t rt_use;
    void* rt_ifp;
    uint16_t rt_metric;
    char* rt_dev;
    uint32_t rt_mss;
    uint32_t rt_window;
};

#if defined(__i386__)
static_assert(sizeof(rtentry) == 80 && offsetof(rtentry, rt_flags) == 52 && offsetof(rtentry, rt_dev) == 68,
              "rtentry layout");
#endif

extern rtable* rt_base;
extern rtable* rt_loopback;

void ip_rt_init();
// 0, or -52 when the gateway is not reachable directly and -8 without
// memory (the table is then unchanged).
int ip_rt_add(short flags, uint32_t dst, uint32_t mask, uint32_t gw, device* dev, unsigned short mss,
               unsigned long window);
void rt_del(uint32_t dst, const char* devname);
void ip_rt_flush(device* dev);
rtable* ip_rt_route(uint32_t daddr, options* opt, uint32_t* src_addr);
rtable* ip_rt_local(uint32_t daddr, options* opt, uint32_t* src_addr);
uint32_t guess_mask(uint32_t dst, device* dev);
int rt_new(rtentry* r);
int rt_kill(rtentry* r);
