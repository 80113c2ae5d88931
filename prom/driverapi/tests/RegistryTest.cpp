/*
 * Exercises the driver registry and the kernel call wrappers under a TestKernel, whose area holds
 * the driver list and whose counters and text show the effects. The registry tests publish records
 * and then read the list through its next links or by lookup. The wrapper tests pair calls that
 * undo or answer each other, such as allocate with deallocate.
 */
#include "platform/koral/TestKernel.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

KoralDriver record(const char* name) {
    // Value initialisation leaves the other fields null or zero, so a test sets only what it
    // checks.
    KoralDriver d{};
    d.driverName = name;
    return d;
}

std::vector<std::string> names(const PromInterface& area) {
    std::vector<std::string> out;
    for (KoralDriver* d = area.deviceDrivers; d; d = d->next)
        out.push_back(d->driverName ? d->driverName : "(null)");
    return out;
}

TEST(Registry, PublishesNewestFirstAndReplacesInPlace) {
    TestKernel kernel;
    KoralDriver eth0 = record("eth0"), sock = record("sockDrv"), console = record("Console");
    eth0.supervisorData = 0xABCD1234;
    Koral_driverPublish(&eth0);
    Koral_driverPublish(&sock);
    Koral_driverPublish(&console);
    EXPECT_EQ(names(kernel.area), (std::vector<std::string>{"Console", "sockDrv", "eth0"}));
    // Publishing keeps the low 16 bits, 0x1234, and sets the upper half to 0x0001 in place of
    // 0xABCD.
    EXPECT_EQ(eth0.supervisorData, 0x00011234u);

    KoralDriver sockAgain = record("sockDrv");
    Koral_driverPublish(&sockAgain);
    EXPECT_EQ(names(kernel.area), (std::vector<std::string>{"Console", "sockDrv", "eth0"}));
    // The new record takes the old one's position: the predecessor now points at it and it
    // inherits the old next link.
    EXPECT_EQ(console.next, &sockAgain);
    EXPECT_EQ(sockAgain.next, &eth0);

    KoralDriver consoleAgain = record("Console");  // replacing the head
    Koral_driverPublish(&consoleAgain);
    EXPECT_EQ(kernel.area.deviceDrivers, &consoleAgain);
    EXPECT_EQ(consoleAgain.next, &sockAgain);

    EXPECT_EQ(kernel.printed, "Driver eth0 published\nDriver sockDrv published\nDriver Console published\n"
                              "Driver sockDrv published\nDriver Console published\n");
}

TEST(Registry, LookupIsExactAndSkipsNamelessRecords) {
    TestKernel kernel;
    KoralDriver nameless = record(nullptr), eth0 = record("eth0");
    Koral_driverPublish(&eth0);
    // Published last, the nameless record stands at the head, so each lookup below has to get past
    // it before reaching eth0.
    Koral_driverPublish(&nameless);
    EXPECT_EQ(Koral_driverLookup("eth0"), &eth0);
    EXPECT_EQ(Koral_driverLookup("ETH0"), nullptr);
    // A prefix and an extension of the name catch a comparison that stops at the end of either
    // string.
    EXPECT_EQ(Koral_driverLookup("eth"), nullptr);
    EXPECT_EQ(Koral_driverLookup("eth00"), nullptr);
}

TEST(KernelCalls, WrappersReachTheirSlots) {
    TestKernel kernel;
    EXPECT_EQ(Koral_driverDisableInterrupts(), 255u);
    Koral_driverEnableInterrupts(0);
    // The level given to the enable call is what the next disable returns; callers rely on this to
    // restore the level they found.
    EXPECT_EQ(Koral_driverDisableInterrupts(), 0u);

    void* block = Koral_driverAllocate(32);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(kernel.allocations, 1);
    Koral_driverDeallocate(block);
    EXPECT_EQ(kernel.allocations, 0);

    char value[] = "10.0.2.2";
    EXPECT_EQ(Koral_driverPromDb_putStr("TftpServer", value), 0);
    char* found = nullptr;
    EXPECT_EQ(Koral_driverPromDb_getStr("TftpServer", &found), 0);
    EXPECT_STREQ(found, "10.0.2.2");
    EXPECT_EQ(Koral_driverPromDb_getStr("missing", &found), -1);

    // Static, so that the lambda can write it without a capture; a capturing lambda would not
    // convert to a plain function pointer.
    static int signalled;
    static int seven = 7;
    Koral_driverSendSignal([](void* argument) { signalled = *static_cast<int*>(argument); }, &seven);
    EXPECT_EQ(signalled, 7);
}

TEST(KernelCalls, RequestsAreCutTo255Characters) {
    TestKernel kernel;
    std::string text(300, 'r');
    try {
        Koral_driverReloadRequest("%s", text.c_str());
        FAIL() << "the reload request returned";
    } catch (const KernelReset& reset) {
        // The over-long request is shortened from 300 to 255 characters, whereas
        // Koral_driverPrintf refuses a text of that length.
        EXPECT_EQ(reset.text, std::string(255, 'r'));
    }
}

}  // namespace
