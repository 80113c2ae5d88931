/*
 * Tests the boot media table through its control function: the number of entries, their contents,
 * the refusal of indexes outside the table and the publication under "BootMediaTable". Most tests
 * call the class's control directly; the last one publishes the driver in a test kernel and calls
 * it through the record it looks up.
 */
#include "platform/koral/TestKernel.h"
#include "prom/boot/BootMediaTable.h"
#include <gtest/gtest.h>
#include <string>

namespace {

int control(unsigned command, PendlBootMediaTableInterface& argument) {
    return PendlBootMediaTableDriver::control(0, command, &argument);
}

PendlBootMediaTableEntry_s entryAt(int index) {
    PendlBootMediaTableInterface argument{};
    argument.tableEntry.index = index;
    // A failed EXPECT_EQ does not stop the test, so after a refusal the caller goes on with
    // whatever the zeroed argument holds.
    EXPECT_EQ(control(PendlBootMediaTableGetEntry, argument), 0);
    return argument.tableEntry.entry;
}

TEST(BootMediaTable, AnswersSixEntries) {
    PendlBootMediaTableInterface argument{};
    EXPECT_EQ(control(PendlBootMediaTableGetNumberOfEntries, argument), 0);
    EXPECT_EQ(argument.number.noOfEntries, 6);
}

TEST(BootMediaTable, EntriesNameTheirDriversAndRequests) {
    struct Row {
        int active;
        const char* connectName;
        std::string request;  // with its zero, empty when length 0
        const char* tag;
    };
    // The explicit lengths take in the closing zero: "boot" gives 5 bytes and "bootLT" 7.
    const Row rows[] = {
        {1, "boot", std::string("boot", 5), "UnixFileBoot"},
        {1, "bootLT", std::string("bootLT", 7), "TftpFileBoot"},
        {0, "", "", "MultiCastBootIp"},
        {0, "", "", "MultiCastBootEther"},
        {0, "", "", "MultiProtocolDriver"},
    };
    // Entry 2 has requests that differ from one another and is checked by the next test, so
    // rows[2] belongs to entry 3.
    const int indexes[] = {0, 1, 3, 4, 5};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(rows[i].tag);
        PendlBootMediaTableEntry_s e = entryAt(indexes[i]);
        EXPECT_EQ(e.activeDevice, rows[i].active);
        EXPECT_EQ(e.lengthConnectData, 144);
        EXPECT_STREQ(e.connectData.connectData, rows[i].connectName);
        // The table supplies no callback and no buffer. TftpFileBoot::connect refuses a record
        // without a buffer, so one has to be filled in before the connect.
        EXPECT_EQ(e.connectData.connectDone, nullptr);
        EXPECT_EQ(e.connectData.buffer, nullptr);
        EXPECT_EQ(e.connectData.bufferLength, 0);
        EXPECT_STREQ(e.driverTag, rows[i].tag);
        for (const auto& record : e.requestData) {
            EXPECT_EQ(record.lengthRequestData, static_cast<int>(rows[i].request.size()));
            EXPECT_EQ(std::string(record.reqData, rows[i].request.size()), rows[i].request);
        }
    }
}

TEST(BootMediaTable, LoadServerRequestsAreNumbered) {
    PendlBootMediaTableEntry_s e = entryAt(2);
    EXPECT_EQ(e.activeDevice, 1);
    EXPECT_STREQ(e.driverTag, "LoadServerBoot");
    EXPECT_STREQ(e.connectData.connectData, "");
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(e.requestData[n].lengthRequestData, 6);
        // The sixth byte is the number itself, 0 to 4, and not a digit. The length of 6 leaves no
        // room for a closing zero.
        EXPECT_EQ(std::string(e.requestData[n].reqData, 6), std::string("#!BLT", 5) + static_cast<char>(n));
    }
}

TEST(BootMediaTable, IndexOutsideTheTableIsRefusedAndCopiesNothing) {
    // 6 is the first index past the table and -1 the last one before it.
    for (int index : {6, -1, 1000}) {
        PendlBootMediaTableInterface argument{};
        argument.tableEntry.index = index;
        // A marker that would change if a refused call still copied an entry.
        argument.tableEntry.entry.activeDevice = 77;
        EXPECT_EQ(control(PendlBootMediaTableGetEntry, argument), -1);
        EXPECT_EQ(argument.tableEntry.entry.activeDevice, 77);
    }
}

TEST(BootMediaTable, PublishedUnderItsNameWithOnlyControl) {
    TestKernel kernel;
    PendlBootMediaTableDriver::myBootMediaTablePublish(&kernel.area);
    KoralDriver* driver = Koral_driverLookup("BootMediaTable");
    // ASSERT rather than EXPECT, because the lines below read through the pointer.
    ASSERT_NE(driver, nullptr);
    EXPECT_NE(driver->control, nullptr);
    EXPECT_EQ(driver->open, nullptr);
    EXPECT_EQ(driver->init, nullptr);
    EXPECT_EQ(driver->start, nullptr);
    PendlBootMediaTableInterface argument{};
    EXPECT_EQ(driver->control(0, PendlBootMediaTableGetNumberOfEntries, &argument), 0);
    EXPECT_EQ(argument.number.noOfEntries, 6);
}

}  // namespace
