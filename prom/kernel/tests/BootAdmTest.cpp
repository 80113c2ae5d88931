/*
 * Checks what publishing fills into a PromInterface, how boot prints memory and runs the drivers,
 * and how it ends without a timer driver. The fixture publishes a fresh area with one memory
 * segment before each of its tests, then empties the console text so that a test sees just its own
 * output. Driver tests link their records into that area first and then run the init pass before
 * the start pass.
 */
#include "platform/hosted/HostedPorts.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/BootAdm.h"
#include "prom/kernel/tests/ResetCatcher.h"
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

struct BootAdmTest : testing::Test {
    void SetUp() override {
        segment = {0x1A2000, 0x1A2000, 0x1E5E000, VexInstructionMemory | VexDataMemory, nullptr};
        area = PromInterface{};
        area.memorySegments = &segment;
        _publish(&area);
        console_enable();
        HostedPorts::consoleOutput().clear();
    }
    VexMemory segment;
    PromInterface area;
};

// Clearing the mark before building a second object shows that the constructor itself sets it.
TEST(BootAdmStatics, TheInstanceMarksTheStaticsCreated) {
    EXPECT_EQ(BootAdm::staticsCreated, 1);
    BootAdm::staticsCreated = 0;
    BootAdm another;
    EXPECT_EQ(BootAdm::staticsCreated, 1);
}

TEST_F(BootAdmTest, FillsTheHeadAndExactlyThePromsKernelSlots) {
    EXPECT_EQ(area.interfaceVersion, 0x400u);
    EXPECT_EQ(area.osCalls, &BootAdm::kernel);
    EXPECT_EQ(area.kernelEntry, prom_entry);
    EXPECT_EQ(area.debuggerEntry, debuggerEntry);
    EXPECT_EQ(Koral_getPromInterface(), &area);

    // Checked both ways: these 25 slots must be set and the others must be null, so a newly filled
    // slot has to be added here as well.
    const std::set<int> filled = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 19, 21,
                                  22, 23, 24, 25, 33, 34, 35, 36, 41, 42};
    auto* slots = reinterpret_cast<void* const*>(&BootAdm::kernel);
    for (int slot = 0; slot < koralKernelInterfaceSlots; ++slot)
        EXPECT_EQ(slots[slot] != nullptr, filled.count(slot) == 1) << "slot " << slot;
}

TEST_F(BootAdmTest, PrintsTheMemorySegments) {
    VexMemory buffer = {0x3000000, 0x3000000, 0x200000, VexDataMemory, nullptr};
    // This segment must be neither printed nor counted. The first two hold 0x1E5E000 and 0x200000
    // bytes, a little over 32 Mbytes together; its 0x100000 bytes would raise the reported total
    // to 33.
    VexMemory hidden = {0, 0xFFFFFFFF, 0x100000, VexDataMemory, nullptr};
    segment.next = &buffer;
    buffer.next = &hidden;
    BootAdm::printMemory();
    EXPECT_EQ(HostedPorts::consoleOutput(), "-----> System Memory at address 0x1a2000, 30 Mbytes.\n\r"
                                            "-----> Buffer Memory at address 0x3000000, 2048 Kbytes.\n\r"
                                            "-----> Total amount of memory reported, 32 Mbytes.\n\r");
}

std::string calls;
int initRefusing() { calls += "init-refusing "; return -5; }
int startRefusing() { calls += "start-refusing "; return 0; }
int initPlain() { calls += "init-plain "; return 0; }
int startPlain() { calls += "start-plain "; return -2; }
int startOnly() { calls += "start-only "; return 0; }

TEST_F(BootAdmTest, ADriverWhoseInitFailsIsNotStartedButStaysPublished) {
    KoralDriver refusing{}, plain{}, onlyStart{};
    refusing.driverName = "refusing";
    refusing.init = initRefusing;
    refusing.start = startRefusing;
    plain.driverName = "plain";
    plain.init = initPlain;
    plain.start = startPlain;
    onlyStart.driverName = "onlyStart";
    onlyStart.start = startOnly;
    Koral_driverPublish(&refusing);
    Koral_driverPublish(&plain);
    Koral_driverPublish(&onlyStart);
    calls.clear();
    HostedPorts::consoleOutput().clear();
    BootAdm::initDrivers();
    BootAdm::startDrivers();
    // Drivers run in the reverse of their publishing order, which is why plain comes before
    // refusing. onlyStart has no init function and is still started, while refusing is left out of
    // the start pass after its -5.
    EXPECT_EQ(calls, "init-plain init-refusing start-only start-plain ");
    EXPECT_EQ(HostedPorts::consoleOutput(), "-----> Driver refusing: init failed (-5), not started\n\r"
                                            "-----> Driver plain: start failed (-2)\n\r");
    EXPECT_EQ(Koral_driverLookup("refusing"), &refusing);
}

// The test publishes no driver, so init has to give up. Each text searched for stops at its
// newline, because the console sends a carriage return after it.
TEST_F(BootAdmTest, NoExecutionSupportDriverResetsWithAReason) {
    std::string shown = consoleBeforeReset([] { BootAdm::init(); });
    EXPECT_NE(shown.find("-----> No \"KernelExecutionSupport\" driver: no timer, cannot boot\n"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Reloading....\n"), std::string::npos);
}

}  // namespace
