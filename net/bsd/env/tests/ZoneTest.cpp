/*
 * Tests the zone allocator's page growth, item reuse, boot zones, listing and behaviour when
 * memory runs out. Zones are chained on the global zlist, so each test starts with zone_list_reset
 * to be free of what earlier tests linked. The fixture's kernel counts allocations and lets a test
 * replace the allocator.
 */
#include "net/bsd/env/tests/EnvFixture.h"
#include "net/bsd/sys/sysctl.h"
#include "net/bsd/sys/vm_zone.h"
#include "prom/driverapi/OsErrno.h"
#include <set>
#include <string>

namespace {

using Zones = EnvTest;

TEST_F(Zones, FirstAllocationTakesAPageAndKeepsTheRestFree) {
    zone_list_reset();
    // 184 bytes round up to 192, a multiple of 32, so a page of 4096 holds 21 items.
    vm_zone_t socket = zinit("socket", 184, 1536, ZONE_INTERRUPT, 1);
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(socket->zsize, 192);
    EXPECT_EQ(socket->zfreemin, 4096 / 192);
    EXPECT_EQ(socket->zallocflag, 2);
    EXPECT_EQ(socket->zalloc, 1);
    EXPECT_EQ(socket->zflags, ZONE_INTERRUPT);
    EXPECT_EQ(zlist, socket);

    int before = kernel.allocations;
    void* first = zalloci(socket);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(kernel.allocations, before + 1) << "one page";
    EXPECT_EQ(socket->zpagecount, 1);
    EXPECT_EQ(socket->zfreecnt, 4096 / 192 - 1);
    EXPECT_EQ(socket->ztotal, 4096 / 192);

    // Below the reserve every allocation grows the zone; above it, items are reused.
    std::set<void*> items{first};
    for (int i = 0; i < 60; ++i)
        EXPECT_TRUE(items.insert(zalloci(socket)).second);
    for (void* item : items) {
        // The whole item is overwritten before it is freed, so the free list cannot depend on what
        // its user left there.
        memset(item, 0x5A, 192);
        zfreei(socket, item);
    }
    int pages = socket->zpagecount;
    void* again = zalloci(socket);
    EXPECT_TRUE(items.count(again));
    EXPECT_EQ(socket->zpagecount, pages);

    vm_zone_t tcpcb = zinit("tcpcb", 516, 0, ZONE_INTERRUPT, 0);
    EXPECT_EQ(tcpcb->zsize, 544);
    EXPECT_EQ(tcpcb->zalloc, 1) << "pages 0 grows by one page";
    EXPECT_EQ(zlist, tcpcb);
    EXPECT_EQ(tcpcb->znext, socket);
    vm_zone_t big = zinit("big", 5000, 0, 0, 2);
    // An item larger than a page would give a reserve of 4096 / 5024 = 0; the zone keeps 1.
    EXPECT_EQ(big->zfreemin, 1);
    void* one = zalloci(big);
    EXPECT_NE(one, nullptr);
    EXPECT_EQ(big->zfreecnt, 8192 / 5024 - 1);
}

TEST_F(Zones, BootZoneServesItsArrayAndTheListingShowsEveryZone) {
    zone_list_reset();
    // The array and zone are static because the zone list still points at them when the test ends.
    alignas(8) static char items[4][64];
    static struct vm_zone boot;
    zbootinit(&boot, "boot", 64, items, 4);
    EXPECT_EQ(boot.zflags, ZONE_BOOT);
    EXPECT_EQ(boot.zfreecnt, 4);
    EXPECT_EQ(zalloci(&boot), static_cast<void*>(items[3]));
    vm_zone_t udp = zinit("udpcb", 172, 0, ZONE_INTERRUPT, 1);
    zalloci(udp);

    char out[512];
    sysctl_req req{out, sizeof out, 0};
    ASSERT_EQ(sysctl_vm_zone(&req), 0);
    std::string listing(out, req.oldidx);
    // The columns after the size 192 are limit, used, free and requests: 21 items in the page less
    // 20 free leaves 1 used.
    EXPECT_NE(listing.find("udpcb             192,        0,      1,     20,        1\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("boot               64,        0,      1,      3,        1\n"), std::string::npos) << listing;

    sysctl_req small{out, 10, 0};
    EXPECT_EQ(sysctl_vm_zone(&small), osErrNoMemory);
    sysctl_req size{nullptr, 0, 0};
    EXPECT_EQ(sysctl_vm_zone(&size), 0);
    EXPECT_EQ(size.oldidx, req.oldidx) << "without a buffer the request learns the size";
}

TEST_F(Zones, OutOfMemoryFallsBackOnKeptItems) {
    zone_list_reset();
    vm_zone_t z = zinit("ripcb", 172, 0, ZONE_INTERRUPT, 1);
    void* first = zalloci(z);
    ASSERT_NE(first, nullptr);
    // From here no page can be had, so the 20 items normally kept as a reserve must be handed out,
    // and then NULL.
    kernel.table.alloc = [](unsigned, void*) -> void* { return nullptr; };
    int kept = z->zfreecnt;
    for (int i = 0; i < kept; ++i)
        EXPECT_NE(zalloci(z), nullptr);
    EXPECT_EQ(zalloci(z), nullptr);
}

}  // namespace
