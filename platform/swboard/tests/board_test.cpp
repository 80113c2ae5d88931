/*
 * Drives the board through its bus calls and checks byte order, unmapped addresses, the access
 * trace, the trigger line and the lookup of installable code. Every test builds its own Board, so
 * no state passes between them.
 */
#include <gtest/gtest.h>
#include "platform/swboard/Board.h"
#include "switchtest/BoardLayout.h"

namespace {

TEST(Board, MemoryIsBigEndianAtEveryWidth)
{
    swboard::Board board;
    board.write(0x1000, 4, 0x11223344);
    EXPECT_EQ(board.read(0x1000, 1), 0x11u);
    EXPECT_EQ(board.read(0x1003, 1), 0x44u);
    EXPECT_EQ(board.read(0x1002, 2), 0x3344u);
    // The halfword covers the two middle bytes, so 0x11 and 0x44 survive.
    board.write(0x1001, 2, 0xABCD);
    EXPECT_EQ(board.read(0x1000, 4), 0x11ABCD44u);
    EXPECT_EQ(board.read(PBOOT_JUMPADDR, 4), swboard::Board::PROM_SERVICE_ENTRY);
}

TEST(Board, NothingAnswersOutsideTheMapAndAccessesKeepTheirWidth)
{
    swboard::Board board;
    std::vector<swboard::Access> trace;
    board.trace = &trace;
    EXPECT_EQ(board.read(0x80000000, 1), 0xFFu);
    EXPECT_EQ(board.read(0x80000000, 2), 0xFFFFu);
    EXPECT_EQ(board.read(DRAM_SIZE - 2, 4), 0xFFFFFFFFu); // runs past the end of DRAM
    board.write(0x80000000, 4, 1);
    board.write(IMMR_BASE + 0x10, 2, 0x1234);
    // Three reads and two writes so far; entry 4 is the halfword write to the IMMR block.
    ASSERT_EQ(trace.size(), 5u);
    EXPECT_EQ(trace[1].width, 2u);
    EXPECT_TRUE(trace[4].write);
    EXPECT_EQ(trace[4].width, 2u);
    EXPECT_EQ(board.read(IMMR_BASE + 0x10, 2), 0x1234u);
}

TEST(Board, TriggerLineCountsOnlyAsAnOutput)
{
    swboard::Board board;
    // The pin is not an output yet, so the 1 is stored without a recorded change.
    board.write(PADAT, 2, 1);
    EXPECT_TRUE(board.immr().trigger_changes().empty());
    // Switching to output drives the stored 1, which becomes the first recorded level.
    board.write(PADIR, 2, TRIGGER_PIN);
    board.write(PADAT, 2, 0);
    board.write(PADAT, 2, 0x8000); // another pin: no change on PA15
    board.write(PADAT, 2, 1);
    EXPECT_EQ(board.immr().trigger_changes(), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(board.immr().trigger_level(), 1);
}

TEST(Board, InstallableCodeIsFoundByItsTag)
{
    swboard::Board board;
    std::string why;
    EXPECT_EQ(board.code_at(0x100000, why), nullptr);
    EXPECT_EQ(why, "no installable code");
    const char image[] = "QDTFdemo";
    // sizeof counts the closing zero, so nine bytes are written.
    for (unsigned k = 0; k < sizeof image; k++)
        board.write(0x100000 + k, 1, uint8_t(image[k]));
    EXPECT_NE(board.code_at(0x100000, why), nullptr);
    // Keeps QDTF and turns demo into xemo, so the reason changes from missing to unknown code.
    board.write(0x100004, 1, 'x');
    EXPECT_EQ(board.code_at(0x100000, why), nullptr);
    EXPECT_EQ(why, "unknown installable code \"xemo\"");
}

} // namespace
