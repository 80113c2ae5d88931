/*
 * Checks the key/value store that keeps its records, keys and values inside one fixed area. Each
 * test builds a Store, which binds PromDb to its own area and interface head, so later static
 * calls act on the Store built last. Space is taken from the front in steps of 4 bytes and counted
 * in promDbUsed, and the records form a circular list through a head at the start of the area.
 * Much of the checking is that a refused put leaves both the count and the list as they were.
 */
#include "platform/hosted/HostedPorts.h"
#include "prom/kernel/PromDb.h"
#include "prom/kernel/Uart.h"
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

// Compared with the whole console output, so it also shows that the warning is printed exactly
// once per refused put.
const char fullWarning[] = "Warningk:: PromDb: excessive memory usage\n\r";

// A PromInterface head and a store area of its own, bound and empty.
struct Store {
    // The interface and the list hold addresses inside the area, so the vector must not be resized
    // while the store is in use. The use has to be 0 before initArea, as a nonzero count stands
    // for an area already holding records.
    explicit Store(uint32_t size = 4096, bool warn = true) : area(size) {
        iface.promDbStart = area.data();
        iface.promDbUsed = 0;
        PromDb::initArea(&iface, size, warn);
        console_enable();
        // Cleared last, so that the tests see just what their own calls print.
        HostedPorts::consoleOutput().clear();
    }
    uint32_t used() const { return iface.promDbUsed; }
    bool inArea(const void* p) const {
        auto* b = static_cast<const uint8_t*>(p);
        return b >= area.data() && b < area.data() + area.size();
    }
    std::string console() const { return HostedPorts::consoleOutput(); }

    PromInterface iface{};
    std::vector<uint8_t> area;
};

TEST(PromDb, RecordKeyAndValueAreCopiedIntoTheAreaInWordSteps) {
    Store store;
    // The list head is a record itself and takes the first 20 bytes.
    EXPECT_EQ(store.used(), 20u);
    char value = 'x';
    ASSERT_EQ(PromDb::put("abc", &value, 1), 0);
    EXPECT_EQ(store.used(), 48u);  // record 20, key 4, value 1 rounded to 4
    // Changing the source after the put shows that the store holds a copy.
    value = 'y';

    const void* got = nullptr;
    EXPECT_EQ(PromDb::get("abc", &got), 1);
    ASSERT_TRUE(store.inArea(got));
    EXPECT_EQ(*static_cast<const char*>(got), 'x');

    char text[] = "10.0.0.1";
    ASSERT_EQ(PromDb::putStr("TftpServer", text), 0);
    char* str = nullptr;
    EXPECT_EQ(PromDb::getStr("TftpServer", &str), 0);
    EXPECT_STREQ(str, "10.0.0.1");
    EXPECT_TRUE(store.inArea(str));
    EXPECT_EQ(store.console(), "");
}

TEST(PromDb, TheAreaFillsToItsLastByteButNoFurther) {
    struct Case {
        uint32_t areaSize;
        bool warn;
        std::string warning;
    } cases[] = {{4096, true, fullWarning}, {2048, false, ""}};  // netboot, minboot
    for (const Case& c : cases) {
        SCOPED_TRACE(c.areaSize);
        // A 3-character key on an empty store brings the use to 44.
        int fits = int(c.areaSize - 1 - 44);
        // For 4096 bytes fits is 4051: 44 + 4051 is 4095, below the limit, and rounding the value
        // to 4052 then fills the area exactly.
        std::vector<uint8_t> value(c.areaSize, 0xA5);
        {
            Store store(c.areaSize, c.warn);
            EXPECT_EQ(PromDb::put("key", value.data(), fits), 0);
            EXPECT_EQ(store.used(), c.areaSize);
            EXPECT_EQ(store.console(), "");
            EXPECT_EQ(PromDb::put("k2", nullptr, 0), -1);  // not even a record fits now
            EXPECT_EQ(store.console(), c.warning);
        }
        {
            Store store(c.areaSize, c.warn);
            // 4052 bytes would round to the same 4052, yet are refused: the limit applies to the
            // size asked for, and 44 + 4052 reaches the end of the area.
            EXPECT_EQ(PromDb::put("key", value.data(), fits + 1), -1);
            EXPECT_EQ(store.console(), c.warning);
            // A new key is linked only with its value: the area is as before.
            EXPECT_EQ(store.used(), 20u);
            const void* got = &value;
            EXPECT_EQ(PromDb::get("key", &got), -1);
            EXPECT_EQ(PromDb::findRec("key"), nullptr);
        }
    }
}

TEST(PromDb, PuttingAKeyAgainPointsItAtNewBytesAndKeepsTheOld) {
    Store store;
    ASSERT_EQ(PromDb::put("ethDevs", "1", 2), 0);
    const void* first = nullptr;
    PromDb::get("ethDevs", &first);
    uint32_t usedAfterFirst = store.used();
    ASSERT_EQ(PromDb::put("ethDevs", "22", 3), 0);
    // The 3 bytes round up to 4; record and key are reused. As the old value is not given back,
    // every further put of a key takes more of the area.
    EXPECT_EQ(store.used(), usedAfterFirst + 4);  // only the new value

    const void* second = nullptr;
    EXPECT_EQ(PromDb::get("ethDevs", &second), 3);
    EXPECT_STREQ(static_cast<const char*>(second), "22");
    EXPECT_STREQ(static_cast<const char*>(first), "1");  // still allocated, unused

    // A value that no longer fits leaves the previous one in place.
    std::vector<uint8_t> big(4096);
    // The room has to be checked before the record is changed, or the key would lose its old
    // value.
    EXPECT_EQ(PromDb::put("ethDevs", big.data(), int(big.size())), -1);
    EXPECT_EQ(PromDb::get("ethDevs", &second), 3);
    EXPECT_STREQ(static_cast<const char*>(second), "22");
}

TEST(PromDb, UnknownKeysAndRefusedArgumentsChangeNothing) {
    Store store;
    ASSERT_EQ(PromDb::put("a", "1", 1), 0);
    uint32_t used = store.used();
    // The address of the store serves as a marker no lookup would return, so a failed get that
    // writes its output shows up.
    const void* untouched = &store;
    char* untouchedText = reinterpret_cast<char*>(&store);
    EXPECT_EQ(PromDb::get("b", &untouched), -1);
    EXPECT_EQ(PromDb::getStr("b", &untouchedText), -1);
    EXPECT_EQ(PromDb::get(nullptr, &untouched), -1);
    EXPECT_EQ(untouched, &store);
    EXPECT_EQ(untouchedText, reinterpret_cast<char*>(&store));
    EXPECT_EQ(PromDb::get("", &untouched), -1);

    EXPECT_EQ(PromDb::put(nullptr, "1", 1), -1);
    EXPECT_EQ(PromDb::put("neg", "1", -1), -1);
    // With no data there is nothing to copy, but a negative size added to the use would still move
    // it backwards.
    EXPECT_EQ(PromDb::put("neg", nullptr, -4096), -1);
    EXPECT_EQ(store.used(), used);
    EXPECT_EQ(PromDb::get("neg", &untouched), -1);
}

TEST(PromDb, NullDataStoresTheSizeWithoutBytes) {
    Store store;
    ASSERT_EQ(PromDb::put("TCMem", nullptr, 7), 0);
    // Head 20, record 20, and the key's 6 bytes with its terminator rounded to 8; the value takes
    // nothing.
    EXPECT_EQ(store.used(), 20u + 20 + 8);
    const void* value = &store;
    EXPECT_EQ(PromDb::get("TCMem", &value), 7);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(PromDb::get("TCMem", nullptr), 7);  // only the size wanted

    ASSERT_EQ(PromDb::putStr("ntpOffset", nullptr), 0);
    // A stored null string gives size 0, which callers can tell from the -1 of an unknown key.
    EXPECT_EQ(PromDb::get("ntpOffset", &value), 0);
    EXPECT_EQ(value, nullptr);
}

TEST(PromDb, AKeyThatCannotBePlacedLeavesNoRecordBehind) {
    // After "a" (20 + 4 + 4) the use is 48; a 20-byte record still fits, a long key does not.
    Store store(128);
    ASSERT_EQ(PromDb::put("a", "v", 1), 0);
    std::string longKey(64, 'k');
    // The record would bring the use to 68, but the key needs 65 bytes more, 133 against an area
    // of 128. The space taken for the record has to be given back.
    EXPECT_EQ(PromDb::put(longKey.c_str(), "v", 1), -1);
    EXPECT_EQ(store.used(), 48u);
    EXPECT_EQ(store.console(), fullWarning);

    const void* value = nullptr;
    EXPECT_EQ(PromDb::get("missing", &value), -1);  // walks the whole list
    EXPECT_EQ(PromDb::get(longKey.c_str(), &value), -1);
    EXPECT_EQ(PromDb::put("b", "w", 1), 0);  // the space is still there
    EXPECT_EQ(PromDb::get("b", &value), 1);
}

TEST(PromDb, ASecondInitKeepsTheRecords) {
    Store store;
    ASSERT_EQ(PromDb::put("bp_interfaces", "eth0", 5), 0);
    ASSERT_EQ(PromDb::put("TftpServer", "10.0.2.2", 9), 0);
    uint32_t used = store.used();

    // Init finds the use already nonzero and must adopt the list rather than lay down a fresh head
    // over it.
    PromDb::init(&store.iface);
    EXPECT_EQ(store.used(), used);
    char* text = nullptr;
    EXPECT_EQ(PromDb::getStr("bp_interfaces", &text), 0);
    EXPECT_STREQ(text, "eth0");
    ASSERT_EQ(PromDb::put("ntpServers", "10.0.2.3", 9), 0);
    EXPECT_EQ(PromDb::getStr("TftpServer", &text), 0);
    EXPECT_STREQ(text, "10.0.2.2");

    // The list runs head to head in the order of the puts, the head's prev at the last.
    auto* head = reinterpret_cast<PdbRec*>(store.area.data());
    std::vector<std::string> keys;
    // The list is circular, so the walk ends on coming back to the head; there is no null at its
    // end.
    for (PdbRec* r = head->next; r != head; r = r->next)
        keys.push_back(r->key);
    EXPECT_EQ(keys, (std::vector<std::string>{"bp_interfaces", "TftpServer", "ntpServers"}));
    EXPECT_STREQ(head->prev->key, "ntpServers");
}

}  // namespace
