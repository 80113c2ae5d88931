#include "platform/hosted/HostedPorts.h"
#include "prom/kernel/BootAdm.h"
#include "prom/kernel/Cpu.h"
#include "prom/kernel/PromHeap.h"
#include "prom/kernel/Uart.h"
#include "prom/kernel/promComp.h"
#include "prom/kernel/tests/ResetCatcher.h"
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <stdint.h>
#include <string.h>
#include <vector>

namespace {

using Header = PromHeap::Header;

uint32_t unitsOf(void* p) { return (static_cast<Header*>(p) - 1)->size; }
uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The heap on a work area of its own, empty.
class Heap : public testing::Test {
protected:
    static constexpr uint32_t workBytes = 256 * 1024;
    void SetUp() override {
        initworkMemory(reinterpret_cast<uint8_t*>(work.data()), workBytes);
        PromHeap::reset();
    }
    uintptr_t workStart() const { return address(work.data()); }

    // The free blocks other than the anchor, by address.
    std::map<uintptr_t, uint32_t> freeBlocks() const {
        std::map<uintptr_t, uint32_t> blocks;
        Header* h = &PromHeap::_membase;
        do {
            if (h != &PromHeap::_membase)
                blocks[address(h)] = h->size;
            h = h->next;
        } while (h != &PromHeap::_membase && blocks.size() < 100000);
        return blocks;
    }

    std::vector<uint64_t> work = std::vector<uint64_t>(workBytes / 8);
};

TEST_F(Heap, RequestsAreRoundedToUnitsWithAHeaderUnit) {
    struct Case {
        uint32_t size, units;
    } cases[] = {{0, 2}, {1, 2}, {4, 2}, {8, 2}, {9, 3}, {16, 3}, {17, 4}, {1000, 126}};
    for (const Case& c : cases) {
        void* p = DeepkMalloc(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(unitsOf(p), c.units) << c.size;
        EXPECT_EQ(address(p) % 8, 0u);
    }
}

TEST_F(Heap, GrowsFromTheWorkAreaAndHandsOutTheFrontOfABlock) {
    void* a = DeepkMalloc(8);
    EXPECT_EQ(address(a), workStart() + 8);
    EXPECT_EQ(getWorkAreaSize(), 128u * 8);  // the smallest growth step
    void* b = DeepkMalloc(8);
    EXPECT_EQ(address(b), workStart() + 24);
    EXPECT_EQ(freeBlocks(), (std::map<uintptr_t, uint32_t>{{workStart() + 32, 124}}));

    void* big = DeepkMalloc(200 * 8);  // more than the rest: grows by what it needs
    EXPECT_EQ(unitsOf(big), 201u);
    EXPECT_EQ(getWorkAreaSize(), (128u + 201) * 8);
}

TEST_F(Heap, AFreeBlockAtMostTwoUnitsLargerIsHandedOutWhole) {
    struct Case {
        uint32_t requestUnits, handedOutUnits;
    } cases[] = {{10, 10}, {8, 10}, {7, 7}};  // exact, exactly 2 more, 3 more splits
    for (const Case& c : cases) {
        PromHeap::reset();
        initworkMemory(reinterpret_cast<uint8_t*>(work.data()), workBytes);
        void* hole = DeepkMalloc(9 * 8);  // 10 units
        void* fence = DeepkMalloc(8);
        DeepkFree(hole);
        void* p = DeepkMalloc((c.requestUnits - 1) * 8);
        EXPECT_EQ(p, hole) << c.requestUnits;
        EXPECT_EQ(unitsOf(p), c.handedOutUnits) << c.requestUnits;
        DeepkFree(fence);
    }
}

TEST_F(Heap, NeighboursMergeWhicheverIsReleasedFirst) {
    for (bool lowerFirst : {true, false}) {
        PromHeap::reset();
        initworkMemory(reinterpret_cast<uint8_t*>(work.data()), workBytes);
        void* a = DeepkMalloc(16);  // 3 units
        void* b = DeepkMalloc(40);  // 6 units
        void* fence = DeepkMalloc(8);
        (void)fence;
        DeepkFree(lowerFirst ? a : b);
        DeepkFree(lowerFirst ? b : a);
        auto blocks = freeBlocks();
        ASSERT_EQ(blocks.count(address(a) - 8), 1u) << lowerFirst;
        EXPECT_EQ(blocks[address(a) - 8], 9u) << lowerFirst;
        EXPECT_EQ(blocks.size(), 2u) << lowerFirst;  // the merged pair and the tail behind the fence
    }
}

TEST_F(Heap, ASecondReleaseIsIgnored) {
    void* a = DeepkMalloc(16);
    void* b = DeepkMalloc(16);
    void* c = DeepkMalloc(16);
    DeepkFree(a);
    auto before = freeBlocks();
    DeepkFree(a);  // still a free block of its own
    EXPECT_EQ(freeBlocks(), before);
    DeepkFree(b);  // merged into a
    before = freeBlocks();
    DeepkFree(b);
    EXPECT_EQ(freeBlocks(), before);
    EXPECT_FALSE(PromHeap::_badlist);

    EXPECT_EQ(freeBlocks()[address(a) - 8], 6u);  // a and b together
    EXPECT_NE(DeepkMalloc(8), nullptr);
    DeepkFree(c);
    DeepkFree(nullptr);
}

TEST_F(Heap, AnOverlappingReleaseLocksTheHeap) {
    void* a = DeepkMalloc(64);
    void* fence = DeepkMalloc(8);
    (void)fence;
    DeepkFree(a);
    // A "block" whose header lies inside the free block and reaches past it.
    auto* bogus = reinterpret_cast<Header*>(static_cast<uint8_t*>(a) + 16);
    bogus->size = 64;
    DeepkFree(bogus + 1);
    EXPECT_TRUE(PromHeap::_badlist);
    EXPECT_EQ(DeepkMalloc(8), nullptr);
    EXPECT_EQ(PromAlloc(8, nullptr), nullptr);
}

TEST_F(Heap, OversizedRequestsAreRefusedAndExhaustionResetsTheBoard) {
    EXPECT_EQ(DeepkMalloc(0xFFFFFFF8), nullptr);
    EXPECT_EQ(DeepkMalloc(0xFFFFFFF1), nullptr);  // its units would not fit 32 bits
    EXPECT_EQ(getWorkAreaSize(), 0u);

    EXPECT_EQ(consoleBeforeReset([] { DeepkMalloc(0xFFFFFFF0); }),
              "Work memory exceeded,rebooting...\n\rReloading....\n\r\n\r");
}

TEST_F(Heap, KernelSlotEntriesRestoreTheInterruptLevel) {
    for (bool enabled : {true, false}) {
        enabled ? cpuEnableInterrupts() : cpuDisableInterrupts();
        void* p = PromAlloc(24, nullptr);
        EXPECT_NE(p, nullptr);
        EXPECT_EQ(cpuInterruptsEnabled(), enabled);
        PromDealloc(p, nullptr);
        EXPECT_EQ(cpuInterruptsEnabled(), enabled);

        uint32_t size = 100;
        void* block = PromBlockAlloc(&size, 1, "buffers");
        EXPECT_EQ(unitsOf(block), 14u);
        PromBlockDealloc(block, 1);
        EXPECT_EQ(cpuInterruptsEnabled(), enabled);
    }
    cpuDisableInterrupts();
    EXPECT_EQ(PromBlockAlloc(nullptr, 1, "none"), nullptr);

    // The heap itself runs with interrupts off: a growth that resets the board
    // leaves them so, the level never having been restored.
    cpuEnableInterrupts();
    consoleBeforeReset([] { PromAlloc(0xFFFFFFF0, nullptr); });
    EXPECT_FALSE(cpuInterruptsEnabled());

    // The global operators' pointers lead to the heap until the hand-over.
    void* p = BootAdm::alloc(8, nullptr);
    EXPECT_EQ(unitsOf(p), 2u);
    BootAdm::dealloc(p, nullptr);
}

// Random allocations and releases; after each step the free list is
// address-ordered and circular, free blocks never touch or overlap live ones,
// and free plus live units account for all the work area taken.
TEST_F(Heap, RandomUseKeepsTheFreeListSound) {
    std::mt19937 random(4);
    struct Live {
        uint32_t units, size;
        uint8_t fill;
    };
    std::map<uintptr_t, Live> live;  // by block header
    for (int step = 0; step < 4000; ++step) {
        if (live.empty() || random() % 100 < 55) {
            uint32_t size = random() % 3 == 0 ? random() % 2000 : random() % 64;
            auto* p = static_cast<uint8_t*>(DeepkMalloc(size));
            ASSERT_NE(p, nullptr);
            uint8_t fill = uint8_t(step);
            memset(p, fill, size);
            live[address(p) - 8] = {unitsOf(p), size, fill};
        } else {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            auto* p = reinterpret_cast<uint8_t*>(it->first + 8);
            for (uint32_t i = 0; i < it->second.size; ++i)  // what was written is still there
                ASSERT_EQ(p[i], it->second.fill) << step;
            DeepkFree(p);
            live.erase(it);
        }
        ASSERT_FALSE(PromHeap::_badlist) << step;

        auto blocks = freeBlocks();
        uint64_t units = 0;
        uintptr_t lastEnd = 0;
        std::map<uintptr_t, uint32_t> all = blocks;
        for (auto& [start, l] : live)
            all[start] = l.units;
        bool lastWasFree = false;
        for (auto& [start, size] : all) {
            bool isFree = blocks.count(start) != 0;
            ASSERT_GE(start, lastEnd) << "overlap at step " << step;
            ASSERT_FALSE(isFree && lastWasFree && start == lastEnd) << "unmerged at step " << step;
            ASSERT_GE(start, workStart());
            lastEnd = start + size * 8;
            lastWasFree = isFree;
            units += size;
        }
        ASSERT_EQ(units * 8, getWorkAreaSize()) << step;
    }
    // The list walked from the anchor is in address order with one wrap.
    int wraps = 0;
    Header* h = &PromHeap::_membase;
    do {
        if (address(h->next) <= address(h))
            ++wraps;
        h = h->next;
    } while (h != &PromHeap::_membase);
    EXPECT_EQ(wraps, 1);
}

}  // namespace
