// Zones of this driver: items carved from pages taken with
// Koral_driverAllocate, kept on a free list, never returned.
#include "net/bsd/sys/vm_zone.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/sysctl.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"
#include "prom/driverapi/Format.h"

namespace {
// Hands out fixed-size items from per-zone free lists and adds pages when a list runs down to its
// reserve. A zone is set up by zinit, or by zbootinit over memory the caller supplies, and joins
// zlist, which the sysctl report walks. zalloci pops an item or falls through to _zget for a fresh
// block, and zfreei pushes items back. List and counter updates run with interrupts disabled.
constexpr int pageSize = 4096;
constexpr int itemAlignment = 32;
constexpr int allocationFlag = 2;
}  // namespace

vm_zone_t zlist;
int zone_kmem_pages, zone_kern_pages, zone_kmem_kvaspace;

// Forgets the zones without releasing their pages, so it belongs before any zone is linked.
void zone_list_reset() {
    zlist = nullptr;
    zone_kmem_pages = zone_kern_pages = zone_kmem_kvaspace = 0;
}

static void zone_link(vm_zone_t z) {
    unsigned s = Koral_driverDisableInterrupts();
    z->znext = zlist;
    zlist = z;
    Koral_driverEnableInterrupts(s);
}

int zinitna(vm_zone_t z, void* obj, const char* name, int size, int, int flags, int zalloc) {
    // A boot zone already has its size, items and place in zlist. Linking the head zone again
    // would make it its own successor and the report would loop.
    if ((z->zflags & ZONE_BOOT) == 0) {
        // Rounds up to a multiple of 32, so 100 becomes 131 & ~31 = 128 and items keep that
        // spacing within a block.
        z->zsize = (size + itemAlignment - 1) & ~(itemAlignment - 1);
        z->zlock = 0;
        z->zitems = nullptr;
        z->zfreecnt = 0;
        z->ztotal = 0;
        z->znalloc = 0;
        z->zname = name;
        zone_link(z);
    }
    z->zflags |= flags;
    z->zallocflag = allocationFlag;
    z->zobj = obj;
    z->zkva = nullptr;
    z->zmax = 0;
    z->zpagemax = 0;
    z->zfreemin = z->zsize > pageSize ? 1 : pageSize / z->zsize;
    z->zpagecount = 0;
    z->zalloc = zalloc ? zalloc : 1;
    return 1;
}

vm_zone_t zinit(const char* name, int size, int nentries, int flags, int zalloc) {
    auto z = static_cast<vm_zone_t>(malloc(sizeof(struct vm_zone), M_ZONE, M_WAITOK));
    if (!z)
        return nullptr;
    // Must come first: zinitna tests zflags, and a leftover ZONE_BOOT bit would skip the field
    // setup and the linking.
    z->zflags = 0;
    if (zinitna(z, nullptr, name, size, nentries, flags, zalloc) == 0) {
        free(z, M_ZONE);
        return nullptr;
    }
    return z;
}

void zbootinit(vm_zone_t z, const char* name, int size, void* item, int nitems) {
    z->zname = name;
    z->zsize = size;
    z->zpagemax = 0;
    z->zobj = nullptr;
    z->zflags = ZONE_BOOT;
    z->zfreemin = 0;
    z->zallocflag = 0;
    z->zpagecount = 0;
    z->zalloc = 0;
    z->znalloc = 0;
    z->zlock = 0;
    z->zitems = nullptr;
    for (int i = 0; i < nitems; ++i) {
        // A free item holds the list link in its own first bytes, so size must leave room for a
        // pointer. The last item ends up at the head.
        auto** next = static_cast<void**>(static_cast<void*>(static_cast<char*>(item) + i * size));
        *next = z->zitems;
        z->zitems = next;
    }
    z->zfreecnt = nitems;
    z->zmax = 0;
    z->ztotal = nitems;
    zone_link(z);
}

void* _zget(vm_zone_t z) {
    if (!z)
        Koral_driverReloadRequest("zget: null zone");
    int bytes = z->zalloc * pageSize;
    // The block is obtained before interrupts go off. Its first item goes to the caller and the
    // rest are listed: one page of 128-byte items adds 32 to ztotal and 31 to zfreecnt.
    auto* page = static_cast<char*>(Koral_driverAllocate(bytes));
    unsigned s = Koral_driverDisableInterrupts();
    void* item = nullptr;
    if (page) {
        memset(page, 0, bytes);
        z->zpagecount += z->zalloc;
        zone_kern_pages += z->zalloc;
        int nitems = bytes / z->zsize;
        for (int i = 1; i < nitems; ++i) {
            auto** next = reinterpret_cast<void**>(page + i * z->zsize);
            *next = z->zitems;
            z->zitems = next;
        }
        z->zfreecnt += nitems - 1;
        z->ztotal += nitems;
        z->znalloc++;
        item = page;
    } else if (z->zitems) {
        // Out of memory: what is kept back is better than nothing.
        item = z->zitems;
        z->zitems = *static_cast<void**>(item);
        z->zfreecnt--;
        z->znalloc++;
    }
    Koral_driverEnableInterrupts(s);
    return item;
}

void* zalloci(vm_zone_t z) {
    unsigned s = Koral_driverDisableInterrupts();
    // Items up to zfreemin stay in reserve for when _zget gets no memory. With 128-byte items the
    // reserve is 32: the first page leaves 31 free, so the next call takes a second page and
    // leaves 62, and later calls pop from the list.
    if (z && z->zfreecnt > z->zfreemin) {
        void* item = z->zitems;
        z->zitems = *static_cast<void**>(item);
        z->zfreecnt--;
        z->znalloc++;
        Koral_driverEnableInterrupts(s);
        return item;
    }
    Koral_driverEnableInterrupts(s);
    return _zget(z);
}

// Overwrites the start of the item with the link and leaves the rest as it was, so a reused item
// is not zeroed as one from a new page is.
void zfreei(vm_zone_t z, void* item) {
    unsigned s = Koral_driverDisableInterrupts();
    *static_cast<void**>(item) = z->zitems;
    z->zitems = item;
    z->zfreecnt++;
    Koral_driverEnableInterrupts(s);
}

int sysctl_out(struct sysctl_req* req, const void* data, size_t len) {
    size_t at = req->oldidx;
    // Advances even without a buffer or on failure, so a call with null oldptr measures the size
    // needed. With oldlen 100, a second 60-byte piece would end at 120 and is refused whole.
    req->oldidx += len;
    if (!req->oldptr)
        return 0;
    if (at + len > req->oldlen)
        return osErrNoMemory;
    memcpy(req->oldptr + at, data, len);
    return 0;
}

// One line per zone: name, item size, maximum, in use, free, allocations.
int sysctl_vm_zone(struct sysctl_req* req) {
    char line[128];
    int len = formatStringArgs(line, sizeof line, "\nITEM            SIZE     LIMIT    USED    FREE  REQUESTS\n");
    int error = SYSCTL_OUT(req, line, len);
    for (vm_zone_t z = zlist; z && !error; z = z->znext) {
        len = formatStringArgs(line, sizeof line, "%-14.14s %6d, %8d, %6d, %6d, %8d\n", z->zname, z->zsize,
                               z->zmax, z->ztotal - z->zfreecnt, z->zfreecnt, z->znalloc);
        error = SYSCTL_OUT(req, line, len);
    }
    return error;
}
