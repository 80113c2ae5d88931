/*
 * Boots the PROM kernel on the hosted board once per program and puts the network stack back to a
 * fresh state before each test. The boot saves its console output and recorded calls, then swaps
 * the kernel's alloc and dealloc entries for wrappers that track blocks. From then on a tracked
 * block that is freed gets poisoned instead of returned, so a late access stops the test under
 * AddressSanitizer. SetUp rebuilds the sockets, the protocols and the header pool in that order
 * and fills ops from "sockDrv"; TearDown closes what a test left open and lets the timers run out.
 * Time moves only through the step functions, which advance the virtual clock.
 */
#include "net/linux/tests/MinbootStackFixture.h"
#include <sanitizer/asan_interface.h>
#include <algorithm>
#include <map>
#include "platform/hosted/HostedBoard.h"
#include "platform/hosted/HostedPorts.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/BootAdm.h"
#include "prom/kernel/Exception.h"
#include "prom/kernel/PromDb.h"
#include "prom/kernel/PromHeap.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PromScheduler.h"
#include "prom/kernel/Uart.h"
#include "prom/kernel/promComp.h"
#include "prom/kernel/tests/HostedProm.h"

extern "C" void irq_entry_common(unsigned line, void* frame);

namespace {
alignas(8) uint8_t workArea[24 << 20];
alignas(8) uint8_t instructionArea[64 << 10];
alignas(8) uint8_t promDbArea[16 << 10];
VexMemory segment;
// The kernel's own allocator entries, saved at the end of the boot. The wrappers below call them,
// so they must be set before the wrappers are installed.
void* (*promAlloc)(unsigned, void*);
void (*promDealloc)(void*, void*);
std::vector<void*> freedBlocks;
std::map<void*, unsigned> liveBlocks;

// Blocks the stack allocates after start-up are tracked; a freed one is
// poisoned and kept out of the heap, so any later use of it stops the test.
void* skbPool;  // the header pool of the running test

// Remembers each block's size, because dealloc is given only the address. The header pool is
// recognised by its exact size and left out of the map, since SetUp returns it to the heap itself.
void* trackingAlloc(unsigned size, void* caller) {
    void* block = promAlloc(size, caller);
    if (block && size == SKB_POOL_SIZE * sizeof(sk_buff))
        skbPool = block;
    else if (block)
        liveBlocks[block] = size;
    return block;
}

// Every freed address is recorded for wasFreed(). A block missing from the map, such as one
// allocated during the boot, goes back to the real heap; a tracked one is poisoned over its full
// size and never reused, so the heap shrinks as the tests run.
void recordingDealloc(void* block, void* caller) {
    freedBlocks.push_back(block);
    auto it = liveBlocks.find(block);
    if (it == liveBlocks.end()) {
        promDealloc(block, caller);
        return;
    }
    ASAN_POISON_MEMORY_REGION(block, it->second);
    liveBlocks.erase(it);
}

}  // namespace

void MinbootStack::SetUpTestSuite() {
    static bool booted = false;
    // The test framework calls this for each suite that uses the fixture, but the kernel can be
    // brought up only once per program.
    if (booted)
        return;
    booted = true;
    HostedBoard::powerOn(irq_entry_common);
    Exception::initTraps();
    console_enable();
    initworkMemory(workArea, sizeof workArea);
    PromHeap::reset();
    area.promDbStart = promDbArea;
    PromDb::initArea(&area, sizeof promDbArea, false);
    segment = {0, uint32_t(reinterpret_cast<uintptr_t>(instructionArea)), sizeof instructionArea,
               VexInstructionMemory, nullptr};
    area.memorySegments = &segment;
    _publish(&area);
    HostedProm::publishInImageOrder(&area);
    Exception::unmask_all_ext_interrupts();
    clearConsole();
    BootAdm::init();
    bootOutput = console();
    clearConsole();
    bootConfigIpPosts = doubles::state().configIpPosts;
    bootCalls = doubles::state().calls;
    promAlloc = area.osCalls->alloc;
    promDealloc = area.osCalls->dealloc;
    // Installed after the boot, so blocks allocated while starting up are not tracked and can
    // still be freed normally.
    area.osCalls->alloc = trackingAlloc;
    area.osCalls->dealloc = recordingDealloc;
}

std::vector<void*>& MinbootStack::freed() {
    return freedBlocks;
}

bool MinbootStack::wasFreed(void* block) {
    return std::find(freed().begin(), freed().end(), block) != freed().end();
}

void MinbootStack::SetUp() {
    doubles::reset();
    freed().clear();
    afinetResetForTest();
    sockInit();
    inetInit();
    // Each test builds a fresh header pool; the last one goes back to the heap.
    if (skbPool)
        promDealloc(skbPool, nullptr);
    skbPool = nullptr;
    skb_init();
    // The set-up above may itself have recorded calls; clearing here leaves a test only its own.
    doubles::state().calls.clear();
    ASSERT_GE(sock_register(AF_INET, &inet_proto_ops), 0);
    Koral_driverLookup("sockDrv")->open(1, &ops, nullptr, nullptr);
    clearConsole();
}

void MinbootStack::TearDown() {
    // Lets pending destroy retries run while the records are still live.
    for (int s = 0; s < NSOCKETS; ++s)
        if (sox[s].state != SS_FREE)
            so_close(s);
    stepTicks(1001);
}

std::string MinbootStack::console() {
    std::string text;
    // Carriage returns are dropped, so expected texts need only "\n".
    for (char c : HostedPorts::consoleOutput())
        if (c != '\r')
            text += c;
    return text;
}
void MinbootStack::clearConsole() { HostedPorts::consoleOutput().clear(); }
void MinbootStack::stepMs(unsigned ms) { HostedBoard::stepMilliseconds(ms); }

void MinbootStack::stepTicks(unsigned ticks) {
    uint32_t target = tick() + ticks;
    // The loop compares for equality, so it still works when the 32-bit tick wraps past zero. The
    // limit allows one tick more than asked for, as board milliseconds run slightly short, and
    // ends the wait if the tick has stopped.
    for (unsigned ms = 0; tick() != target && ms <= (ticks + 1) * NET_TICK_MS; ++ms)
        stepMs(1);
    ASSERT_EQ(tick(), target) << "the stack's tick stopped";
}

void MinbootStack::inSignal(void (*fn)(void*), void* argument) { Koral_driverSendSignal(fn, argument); }

sockaddr_in MinbootStack::address(uint32_t addr, uint16_t port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    // Swaps the port into network order: 80, 0x0050, becomes 0x5000. The address is stored as
    // given, so callers pass it already in memory order.
    sin.sin_port = uint16_t(port >> 8 | port << 8);
    sin.sin_addr = addr;
    return sin;
}
