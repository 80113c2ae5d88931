// "MultiProtocolDriver": its control commands, registry and boot calls.
#include "mcboot/tests/engine/EngineBench.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {
class DriverTest : public EngineBench {};

TEST_F(DriverTest, IsPublishedUnderItsNameWithControlAndClose) {
    KoralDriver* d = Koral_driverLookup("MultiProtocolDriver");
    ASSERT_EQ(d, &Driver::driver);
    EXPECT_NE(d->control, nullptr);
    EXPECT_NE(d->close, nullptr);
    // Opening goes through control with getInterface, so the record has no open or start of its
    // own.
    EXPECT_EQ(d->open, nullptr);
    EXPECT_EQ(d->start, nullptr);
}

TEST_F(DriverTest, RegisterFillsTheLowestFreeSlotAndAFullRegistryIsReported) {
    // One more record than the registry's 16 slots.
    KoralDriver records[17] = {};
    for (int i = 0; i < 17; ++i) {
        records[i].driverName = i == 16 ? "SeventeenthTransport" : "Transport";
        Driver::Args args{};
        args.registerData.driver = &records[i];
        // The answer is -1 when a slot was taken and 0 when the registry was full. The slot number
        // itself comes from slotOf.
        EXPECT_EQ(Driver::control(0, Driver::registerDriver, &args), i < 16 ? -1 : 0) << i;
    }
    EXPECT_NE(console().find("Not possible to register driver with name: SeventeenthTransport\n"), std::string::npos);
    EXPECT_EQ(Driver::slotOf(&records[16]), -1);
    EXPECT_EQ(Driver::slotOf(&records[5]), 5);

    Driver::Args args{};
    // A slot in the middle is freed, so the next registration shows that the lowest free slot is
    // used again.
    args.deregisterData.index = 5;
    EXPECT_EQ(Driver::control(0, Driver::deregisterDriver, &args), 0);
    EXPECT_EQ(Driver::bootDriver[5].dr, nullptr);
    EXPECT_EQ(Driver::slotOf(&records[5]), -1);
    args.registerData.driver = &records[16];
    EXPECT_EQ(Driver::control(0, Driver::registerDriver, &args), -1);
    EXPECT_EQ(Driver::slotOf(&records[16]), 5);
}

TEST_F(DriverTest, DeregisterRefusesIndexesOutsideTheRegistry) {
    registerFakes(1);
    // Valid indexes are 0 to 15, so -1 and 16 are the nearest ones outside on either side.
    for (int index : {-1, 16, 1000}) {
        Driver::Args args{};
        args.deregisterData.index = index;
        EXPECT_EQ(Driver::control(0, Driver::deregisterDriver, &args), -1) << index;
    }
    EXPECT_EQ(Driver::bootDriver[0].dr, &fake().record);
}

TEST_F(DriverTest, CommandsTwoThreeAndUnknown) {
    // 77 is neither answer, so it shows whether a command wrote through the pointer.
    int value = 77;
    EXPECT_EQ(Driver::control(0, Driver::getProcessorId, &value), -1);
    EXPECT_EQ(value, 77) << "no identity yet: nothing written";
    EXPECT_EQ(Driver::control(0, Driver::getAnswer, &value), 0);
    EXPECT_EQ(value, 0);
    // ownPS is -1 until the server has named the board. From any real id on, the command writes it
    // and answers 0.
    Engine::ownPS = 12;
    EXPECT_EQ(Driver::control(0, Driver::getProcessorId, &value), 0);
    EXPECT_EQ(value, 12);
    // An unknown command is reported on the console but answers 0, and its null argument is not
    // touched.
    EXPECT_EQ(Driver::control(0, 9, nullptr), 0);
    EXPECT_NE(console().find("MultiCastBootProtocolDriver::control called with invalid command code: 9\n"),
              std::string::npos);
}

TEST_F(DriverTest, CommandOneFillsTheTableAndOpensEveryTransport) {
    PendlBootDriverInterface table{};
    // The table is filled even with no transport to open, and its indicate can be called right
    // away.
    EXPECT_EQ(Driver::control(0, Driver::getInterface, &table), 0) << "no transport registered";
    EXPECT_EQ(table.connect, Driver::connect);
    EXPECT_EQ(table.disconnect, Driver::disconnect);
    EXPECT_EQ(table.indicate(), 0);

    registerFakes(2);
    EXPECT_EQ(fake(0).count("open"), 1);
    EXPECT_EQ(fake(1).count("open"), 1);
    EXPECT_EQ(Driver::bootDriver[0].instanceId, 100);
    EXPECT_EQ(Driver::bootDriver[1].instanceId, 101);
    // One close reaches every registered transport.
    Driver::close(0);
    EXPECT_EQ(fake(0).count("close"), 1);
    EXPECT_EQ(fake(1).count("close"), 1);
}

TEST_F(DriverTest, GetBufferOutsideAHandOutGivesNothingAndKeepsThePointer) {
    registerFakes(1);
    char marker;
    // The pointer starts at a real address, so a null or a ring address written by getBuffer would
    // be noticed. In Idle the call gives 0 bytes and leaves both pointer and state alone.
    char* pointer = &marker;
    EXPECT_EQ(calls.getBuffer(pointer), 0);
    EXPECT_EQ(pointer, &marker);
    EXPECT_EQ(calls.indicate(), 0);
    EXPECT_EQ(BootState::bootState, BootState::Idle);
}
}  // namespace
