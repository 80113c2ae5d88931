// minboot's per-line C trap entry: every port attached to a shared line is
// served by the one entry, and a port taken off the line is not.
#include <gtest/gtest.h>
#include "platform/koral/TestKernel.h"
#include "prom/ether/EthTrapLine.h"
#include "prom/ether/tests/FakeChip.h"

namespace {

std::map<unsigned, void (*)()> entries;
void* installEntry(void* function, unsigned line) {
    void* previous = reinterpret_cast<void*>(entries[line]);
    entries[line] = reinterpret_cast<void (*)()>(function);
    return previous;
}

TEST(EthTrapLine, OneEntryServesEveryPortOnTheLine) {
    TestKernel kernel;
    kernel.table.install_C_trapHandler = installEntry;
    entries.clear();
    resetFakeKind();
    ethTrapLinesReset();
    const uint8_t mac2[6] = {0, 0, 0xF8, 0, 0, 2};
    FakeChip first, second(mac2), elsewhere(mac2, 9);
    ethServeLine(11, &first, true);
    ethServeLine(11, &second, true);
    ethServeLine(11, &second, true);  // a second start adds nothing
    ethServeLine(9, &elsewhere, true);
    ASSERT_NE(entries[11], nullptr);
    entries[11]();
    EXPECT_EQ(first.passes, 1);
    EXPECT_EQ(second.passes, 1);
    EXPECT_EQ(elsewhere.passes, 0);

    ethServeLine(11, &first, false);  // polled mode
    entries[11]();
    EXPECT_EQ(first.passes, 1);
    EXPECT_EQ(second.passes, 2);
    ethServeLine(11, &first, true);
    entries[11]();
    EXPECT_EQ(first.passes, 2);
    ethTrapLinesReset();
    resetFakeKind();
}

}  // namespace
