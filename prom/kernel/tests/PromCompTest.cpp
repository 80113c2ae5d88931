/*
 * Checks the boot-time allocators and the arithmetic that sizes memory. The allocators keep their
 * bounds in global state, so each test first points them at a local buffer. Exhausting the work
 * area ends in a board reset, which consoleBeforeReset catches, handing back the text printed
 * until then.
 */
#include "platform/hosted/HostedPorts.h"
#include "prom/kernel/MemoryMap.h"
#include "prom/kernel/MemorySizing.h"
#include "prom/kernel/Uart.h"
#include "prom/kernel/promComp.h"
#include "prom/kernel/tests/ResetCatcher.h"
#include <gtest/gtest.h>
#include <stdint.h>
#include <vector>

namespace {

TEST(WorkArea, GrowsInEightByteStepsAndResetsWhenExhausted) {
    std::vector<uint8_t> memory(64);
    initworkMemory(memory.data(), 64);
    // A request of 0 returns the current top without moving it, so the next allocation starts at
    // the same address.
    EXPECT_EQ(sysallocWork(0), memory.data());
    EXPECT_EQ(getWorkAreaSize(), 0u);
    EXPECT_EQ(sysallocWork(1), memory.data());
    EXPECT_EQ(sysallocWork(9), memory.data() + 8);
    EXPECT_EQ(getWorkAreaSize(), 24u);
    EXPECT_EQ(sysallocWork(40), memory.data() + 24);  // exactly full
    EXPECT_EQ(getWorkAreaSize(), 64u);

    // In 32 bits, 64 + 0xFFFFFFF8 comes to 56 and 0xFFFFFFFF rounded up to 8 comes to 0; either
    // would seem to fit.
    for (uint32_t n : {1u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {  // the largest would wrap the top round
        EXPECT_EQ(consoleBeforeReset([n] { sysallocWork(n); }),
                  "Work memory exceeded,rebooting...\n\rReloading....\n\r\n\r")
            << n;
        EXPECT_EQ(getWorkAreaSize(), 64u);
    }
}

TEST(InstructionAndDataAreas, GrowTowardEachOther) {
    alignas(8) uint8_t memory[256];
    initSystemMemory(memory, 256);
    EXPECT_EQ(sysallocInstruction(3), memory);
    EXPECT_EQ(sysallocInstruction(5), memory + 3);  // byte-exact
    EXPECT_EQ(getInstrAreaSize(), 8u);
    // 256 - 3 is 253, aligned down to 248. The five bytes of padding count as used, hence the 24
    // bytes after the next request of 16.
    EXPECT_EQ(sysallocData(3), memory + 248);  // start aligned down to 8
    EXPECT_EQ(sysallocData(16), memory + 232);
    EXPECT_EQ(getDataArea(), memory + 232);
    EXPECT_EQ(getDataAreaSize(), 24u);
    EXPECT_EQ(*allocateTrapTable(), 0u);
}

TEST(MemorySizing, TakesTheLargerBiosWordAndBoundsTheWorkArea) {
    struct Case {
        uint16_t extendedKb;
        uint32_t sizeKb;
        uint32_t bytes;
    } cases[] = {
        {63 * 1024, 64 * 1024, 64u << 20},       // both agree
        {0xFFFF, 256 * 1024, 256u << 20},        // the 16-bit word saturates
        {0xFFFF, 2048 * 1024, 0x80000000u},      // 2 GB stays unsigned
        {31 * 1024, 0, 32u << 20},               // only the extended word
        {0, 0, 1u << 20},
    };
    // The extended word leaves out the first megabyte, so 31 MB there means 32 MB in all, and two
    // zeros still give 1 MB.
    for (const Case& c : cases)
        EXPECT_EQ(memorySizeFromBios(c.extendedKb, c.sizeKb), c.bytes) << c.sizeKb;

    EXPECT_FALSE(memoryLeavesWorkArea(24u << 20));
    EXPECT_FALSE(memoryLeavesWorkArea(32u << 20));
    EXPECT_TRUE(memoryLeavesWorkArea((32u << 20) + 1));
    EXPECT_EQ(workAreaSize(64u << 20), 32u << 20);
    EXPECT_EQ(workAreaSize(0x80000000u), MemoryMap::selectorLimit - MemoryMap::workAreaStart);
    // Memory that ends below the start of the work area must give 0, not an unsigned difference
    // wrapped round to a huge size.
    EXPECT_EQ(workAreaSize(16u << 20), 0u);
}

// Dump mode cannot be left again, so this runs last.
TEST(ZzDumpMode, DataAllocationsComeFromTheInstructionArea) {
    alignas(8) uint8_t memory[64];
    initSystemMemory(memory, 64);
    // From here data requests are packed byte by byte upward like instructions, so the second
    // starts at offset 3, without the alignment to 8.
    setDumpMode();
    EXPECT_EQ(sysallocData(3), memory);
    EXPECT_EQ(sysallocData(5), memory + 3);
    EXPECT_EQ(getDataAreaSize(), 0u);
}

}  // namespace
