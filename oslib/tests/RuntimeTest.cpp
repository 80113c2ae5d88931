/*
 * Exercises the runtime that drivers link against: keyed slots, the console stream, the allocation
 * entries and the pure virtual trap. Each test sets up its own TestKernel, calls the oslib
 * functions, and reads the effects back from that kernel's printed text and its count of live
 * allocations. To watch a kernel call, a test swaps the function in kernel.table for a lambda that
 * notes the call and passes it on.
 */
#include "oslib/runtime/Koral_driverTLSCalls.h"
#include "oslib/runtime/Ostream.h"
#include "oslib/tests/OslibTestKernel.h"
#include <gtest/gtest.h>
#include <string>

// The asm label sets the linker symbol, so calls reach __builtin_new itself while the source uses
// a name the compiler does not treat as a builtin.
extern "C" void* oldBuiltinNew(size_t size) __asm__("__builtin_new");
extern "C" void oldBuiltinDelete(void* block) __asm__("__builtin_delete");

namespace {

// Only this test uses the slots: keys are handed out once per process.
TEST(DriverRuntime, SlotsHandOutKeysInOrderOfFirstUse) {
    TestKernel kernel;
    // Zero means no key yet; 7 is nonzero but was not handed out, so both calls must reject it.
    int first = 0, second = 0, never = 0, bogus = 7;
    int a, b, c;
    EXPECT_EQ(oslib_get_tls(&first), nullptr);  // zero key word: no slot touched
    EXPECT_EQ(oslib_set_tls(&a, nullptr, &first), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(oslib_set_tls(&b, nullptr, &second), 0);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(oslib_get_tls(&first), &a);  // survived the growth
    EXPECT_EQ(oslib_get_tls(&second), &b);
    EXPECT_EQ(oslib_set_tls(&c, nullptr, &first), 0);
    EXPECT_EQ(oslib_get_tls(&first), &c);
    EXPECT_EQ(oslib_get_tls(&never), nullptr);
    EXPECT_EQ(oslib_get_tls(&bogus), nullptr);
    EXPECT_EQ(oslib_set_tls(&c, nullptr, &bogus), -1);

    AllocationLimit none(kernel, 0);  // the vector cannot grow: no key is handed out
    EXPECT_EQ(oslib_set_tls(&c, nullptr, &never), -1);
    // A failed set must leave the word at zero, or a later get would take it for a real key.
    EXPECT_EQ(never, 0);
    EXPECT_EQ(oslib_get_tls(&second), &b);
}

TEST(DriverRuntime, OstreamFormatsNumbersAndWritesOneCharacterAtATime) {
    TestKernel kernel;
    static int prints;
    prints = 0;
    // Only a lambda without captures converts to a function pointer, so what it uses is static.
    // The initialiser runs once per process, hence the fresh assignment below for repeated runs.
    static auto* original = kernel.table.print;
    original = kernel.table.print;
    kernel.table.print = [](const char* text, int length) {
        ++prints;
        return original(text, length);
    };
    Ostream console;
    // Unsigned numbers and pointers come out in hex, signed ones in decimal: 0u gives 0x0, 0 gives
    // 0.
    console << 255u << ' ' << -1 << ' ' << static_cast<unsigned short>(0xFFFF) << ' ' << static_cast<short>(-32768)
            << ' ' << 0x80000000ul << ' ' << static_cast<long>(-2147483647 - 1) << ' '
            << reinterpret_cast<void*>(0xABC) << ' ' << static_cast<unsigned char>('z') << ' ' << 0 << ' ' << 0u
            << [](Ostream& s) -> Ostream& { return s << "!\n"; };
    EXPECT_EQ(kernel.printed, "0xff -1 0xffff -32768 0x80000000 -2147483648 0xabc z 0 0x0!\n");
    EXPECT_EQ(prints, static_cast<int>(kernel.printed.size()));
}

__attribute__((noinline)) void* allocateHere(size_t size) {
    void* block = oslib_Znwj(size);
    // Keeps the call above from becoming a tail jump, which would leave a return address in the
    // test instead of in this function.
    asm volatile("");
    return block;
}

TEST(DriverRuntime, AllocationChargesTheCallerAndYieldsNullWhenRefused) {
    TestKernel kernel;
    static void* caller;
    static auto* original = kernel.table.alloc;
    original = kernel.table.alloc;
    kernel.table.alloc = [](unsigned size, void* from) {
        caller = from;
        return original(size, from);
    };
    void* block = allocateHere(24);
    ASSERT_NE(block, nullptr);
    auto* code = reinterpret_cast<char*>(&allocateHere);
    // A return address lies after its call, so above the function's start; 256 bytes generously
    // bounds so small a body.
    EXPECT_GT(static_cast<char*>(caller), code);
    EXPECT_LT(static_cast<char*>(caller), code + 256);
    EXPECT_EQ(kernel.allocations, 1);
    oslib_ZdlPv(block);
    oslib_ZdlPv(nullptr);
    EXPECT_EQ(kernel.allocations, 0);

    AllocationLimit none(kernel, 0);
    EXPECT_EQ(oslib_Znwj(8), nullptr);
    EXPECT_EQ(oslib_Znaj(8), nullptr);
    EXPECT_EQ(oslib_malloc(8), nullptr);
    EXPECT_EQ(oldBuiltinNew(8), nullptr);
    EXPECT_EQ(none.refused(), 4);
}

TEST(DriverRuntime, EveryEntryPairsWithItsRelease) {
    TestKernel kernel;
    void* blocks[] = {oslib_Znwj(4), oslib_Znaj(4), oslib_malloc(4), oldBuiltinNew(4)};
    EXPECT_EQ(kernel.allocations, 4);
    oslib_ZdlPv(blocks[0]);
    oslib_ZdaPv(blocks[1]);
    oslib_free(blocks[2]);
    oldBuiltinDelete(blocks[3]);
    EXPECT_EQ(kernel.allocations, 0);
}

TEST(DriverRuntime, PureVirtualCallStopsTheSystem) {
    TestKernel kernel;
    try {
        // The kernel's reset surfaces as a KernelReset exception, so the test regains control.
        oslib_cxa_pure_virtual();
        FAIL() << "returned";
    } catch (const KernelReset& reset) {
        EXPECT_EQ(reset.text, "pure virtual function called");
    }
}

}  // namespace
