// Zones: fixed-size records (sockets, protocol control blocks) carved from
// pages that are never returned. Each stack driver keeps its own zone list.
#pragma once
#include "net/bsd/sys/bsd_types.h"

struct vm_zone {
    int zlock;
    void* zitems;        // free items, linked through their first word
    int zfreecnt;
    int zfreemin;        // free items kept back: below it zalloci grows the zone
    int znalloc;         // allocations
    void* zkva;
    int zpagecount;
    int zpagemax;
    int zmax;            // 0: no maximum
    int ztotal;          // items made
    int zsize;           // item size
    int zalloc;          // pages per growth
    int zflags;
    int zallocflag;
    void* zobj;
    const char* zname;
    struct vm_zone* znext;
};
typedef struct vm_zone* vm_zone_t;

#define ZONE_INTERRUPT 0x0001
#define ZONE_BOOT 0x0010

#if defined(__i386__)
static_assert(sizeof(struct vm_zone) == 68, "a zone is 68 bytes");
static_assert(offsetof(struct vm_zone, zsize) == 40 && offsetof(struct vm_zone, znext) == 64, "zone layout");
#endif

vm_zone_t zinit(const char* name, int size, int nentries, int flags, int zalloc);
int zinitna(vm_zone_t z, void* obj, const char* name, int size, int nentries, int flags, int zalloc);
void zbootinit(vm_zone_t z, const char* name, int size, void* item, int nitems);
void* zalloci(vm_zone_t z);
void zfreei(vm_zone_t z, void* item);
void* _zget(vm_zone_t z);
// Forgets this driver's zones (their memory stays with their users).
void zone_list_reset();

// This driver's zone list and page counters.
extern vm_zone_t zlist;
extern int zone_kmem_pages, zone_kern_pages, zone_kmem_kvaspace;

struct sysctl_req;
int sysctl_vm_zone(struct sysctl_req* req);
