/*
 * Checks the board file parser and the device models behind the bus: the VMQ with its SRAM window,
 * faulty memory, the I2C sensors, the CPCR flag and the relay to the switch chips. Most tests act
 * as the monitor would, through register reads and writes on a Board, and reach into a device only
 * to set a fault knob or inspect its state. The order of the writes is often the point of the
 * test, since a device's answer depends on what was written before.
 */
#include <gtest/gtest.h>
#include <sstream>
#include "platform/swboard/BoardFile.h"
#include "switchtest/BoardLayout.h"
#include "switchtest/Switch.h"

namespace {

TEST(BoardFile, SetsTheKnobsAndRefusesWhatItCannotRead)
{
    swboard::Board board;
    std::istringstream good("# faults\ndram stuck_low 10\nsram bad_words D0000100 3\nvmq irq_line_dead\n"
                            "plug_word 7 # AP0 parity\npddat C00\ncpcr stuck\ndd27 stuck thyst\n"
                            "d31 temperature -5\nglink stuck_high 80\nrelay busy\nswitch 4 slow\nmemory_list no_vmq\n");
    std::string error;
    ASSERT_TRUE(swboard::parse_board(good, board, error)) << error;
    // Numbers of this setting are hexadecimal, so 10 means 0x10.
    EXPECT_EQ(board.dram().faults.stuck_low, 0x10u);
    // The file gives a bus address and a count of words, while the set holds offsets from the
    // SRAM's start: three words, four bytes apart.
    EXPECT_EQ(board.sram().faults.bad_words, (std::set<uint32_t>{0x100, 0x104, 0x108}));
    EXPECT_TRUE(board.vmq().irq_line_dead);
    EXPECT_EQ(board.lunbic().plug_word, 7u);
    EXPECT_EQ(board.read(PDDAT, 2), 0x0C00u);
    EXPECT_TRUE(board.immr().cpcr_stuck);
    EXPECT_EQ(board.dd27().stuck, 1u << swboard::Lm75::THYST);
    EXPECT_EQ(board.d31().temperature, -5);
    EXPECT_EQ(board.gt48330().glink_stuck_high, 0x80);
    EXPECT_TRUE(board.gt48330().relay_busy);
    EXPECT_TRUE(board.gt48330().chip(4).slow);
    // The list now ends after the DRAM record.
    EXPECT_EQ(board.read(swboard::Board::MEMORY_LIST + 52, 2), 0u);

    for (const char* bad : {"dram\n", "dram stuck_low xyz\n", "sram bad_words 100 1\n", "switch 5 dead\n",
                            "d31 stuck tos thyst\n", "glink stuck_low 100\n", "d31 temperature 200\n", "vibrate\n",
                            "pcdat 10000\n"}) {
        std::istringstream in(bad);
        swboard::Board b;
        EXPECT_FALSE(swboard::parse_board(in, b, error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos) << bad;
    }
}

TEST(Models, VmqSramAnswersOnlyThroughTheOpenWindow)
{
    swboard::Board board;
    // The window is still closed, so this value is dropped; the read after opening gives 0, not
    // 0x12345678.
    board.write(VMQ_SRAM, 4, 0x12345678);
    EXPECT_EQ(board.read(VMQ_SRAM, 4), 0xFFFFFFFFu);
    board.write(VMQ_REGS + VMQ_WINDOW, 4, VMQ_WINDOW_OPEN);
    EXPECT_EQ(board.read(VMQ_SRAM, 4), 0u);
    board.write(VMQ_SRAM, 4, 0x12345678);
    EXPECT_EQ(board.read(VMQ_SRAM + 1, 1), 0x34u);
    board.write(VMQ_REGS + VMQ_WINDOW, 4, 0);
    EXPECT_EQ(board.read(VMQ_SRAM, 4), 0xFFFFFFFFu);
}

TEST(Models, VmqCausesRiseOnceAndFollowTheMaskIntoSipend)
{
    swboard::Board board;
    // Raises both causes, but the mask is still 0, so SIPEND shows nothing.
    board.write(VMQ_REGS + VMQ_INTERRUPTS, 4, 0);
    EXPECT_EQ(board.read(VMQ_REGS + VMQ_CAUSE, 4), 0x00048000u);
    EXPECT_EQ(board.read(SIPEND, 4) & SIPEND_IRQ1, 0u);
    // Lets one of the two raised causes through, which is enough to set IRQ1.
    board.write(VMQ_REGS + VMQ_MASK, 4, 0x8000);
    EXPECT_EQ(board.read(SIPEND, 4) & SIPEND_IRQ1, SIPEND_IRQ1);
    board.write(VMQ_REGS + VMQ_CAUSE, 4, 0x8000); // write 1 to clear
    // The other cause stays raised, yet IRQ1 drops because the mask does not include it.
    EXPECT_EQ(board.read(VMQ_REGS + VMQ_CAUSE, 4), 0x00040000u);
    EXPECT_EQ(board.read(SIPEND, 4) & SIPEND_IRQ1, 0u);
    board.write(VMQ_REGS + VMQ_CAUSE, 4, 0xFFFFFFFF);
    // A value other than 0 raises nothing, so the causes cleared just before stay clear.
    board.write(VMQ_REGS + VMQ_INTERRUPTS, 4, 0x00FFFFFF);
    EXPECT_EQ(board.read(VMQ_REGS + VMQ_CAUSE, 4), 0u);
}

TEST(Models, FaultyMemoryStuckLinesAliasesAndBadWords)
{
    swboard::FaultyMemory m(0x1000);
    m.faults.stuck_high = 0x80000000;
    m.faults.alias = 0x100;
    m.faults.bad_words = {0x10};
    // Address bit 0x100 is not decoded, so this lands at 0x4. On reading, the stuck top bit turns
    // 0x01 into 0x81.
    m.write(0x104, 4, 0x01020304);
    EXPECT_EQ(m.read(0x4, 4), 0x81020304u);
    EXPECT_EQ(m.read(0x104, 1), 0x81u);
    EXPECT_EQ(m.read(0x107, 1), 0x04u);
    // This word was not written: 0 gains the stuck top bit and the inverted bit 0. The halfword at
    // 0x12 shows only the inverted bit.
    EXPECT_EQ(m.read(0x10, 4), 0x80000001u);
    EXPECT_EQ(m.read(0x12, 2), 0x0001u);
}

// The CPM runs one transmit descriptor when I2COM gets 0x81.
void i2c_transfer(swboard::Board& b, std::vector<uint8_t> bytes, uint16_t length)
{
    b.write(IMMR_BASE + I2C_PRAM_OFFSET + I2C_RBASE, 2, RXBD_OFFSET);
    b.write(IMMR_BASE + I2C_PRAM_OFFSET + I2C_TBASE, 2, TXBD_OFFSET);
    // Arms the receive descriptor again for every transfer; the top bit marks it empty, and a
    // filled one reads 0x2000.
    b.write(IMMR_BASE + RXBD_OFFSET + BD_CSTATUS, 2, 0xA000);
    b.write(IMMR_BASE + RXBD_OFFSET + BD_ADDR, 4, RTXBUF);
    for (size_t k = 0; k < bytes.size(); k++)
        b.write(RTXBUF + I2C_BUFFER_SIZE + k, 1, bytes[k]);
    // The length is passed separately because a read supplies only its address byte but counts the
    // bytes to receive as well.
    b.write(IMMR_BASE + TXBD_OFFSET + BD_LENGTH, 2, length);
    b.write(IMMR_BASE + TXBD_OFFSET + BD_ADDR, 4, RTXBUF + I2C_BUFFER_SIZE);
    b.write(IMMR_BASE + TXBD_OFFSET + BD_CSTATUS, 2, 0xAC00);
    // This write starts the transfer, so both descriptors and the buffer must be complete by now.
    b.write(IMMR_BASE + I2COM_OFFSET, 1, 0x81);
}

TEST(Models, Lm75ReadsFillLengthLessOneBytesAndClearTheEmptyBit)
{
    swboard::Board board;
    board.d31().temperature = -5;
    // Sets the pointer to the temperature register; the read that follows carries no pointer of
    // its own and relies on this one.
    i2c_transfer(board, {0x90, 0}, 2);
    // 0x91 is the read address of the sensor at 0x90, and length 3 is that byte plus two data
    // bytes.
    i2c_transfer(board, {0x91}, 3);
    // -5 as a byte is 0xFB, and it fills the upper half of the register.
    EXPECT_EQ(board.read(RTXBUF, 2), 0xFB00u);
    EXPECT_EQ(board.read(IMMR_BASE + RXBD_OFFSET + BD_LENGTH, 2), 2u);
    EXPECT_EQ(board.read(IMMR_BASE + RXBD_OFFSET + BD_CSTATUS, 2), 0x2000u);
    EXPECT_EQ(board.read(IMMR_BASE + TXBD_OFFSET + BD_CSTATUS, 2) & BD_EMPTY_READY, 0u);

    // DD27 takes a new Tos; an absent sensor leaves the receive descriptor empty.
    i2c_transfer(board, {0x92, 3, 100, 0}, 4);
    EXPECT_EQ(board.dd27().tos, 100 << 8);
    board.dd27().absent = true;
    // The descriptor was armed afresh by this call, so an unchanged 0xA000 shows that nothing was
    // received.
    i2c_transfer(board, {0x93}, 3);
    EXPECT_EQ(board.read(IMMR_BASE + RXBD_OFFSET + BD_CSTATUS, 2), 0xA000u);
}

TEST(Models, CpcrFlagClearsAfterSomePollsUnlessStuck)
{
    swboard::Board board;
    board.write(IMMR_BASE + CPCR_OFFSET, 2, 0x0011);
    int polls = 0;
    // The limit of 100 ends the loop should the flag not clear.
    while ((board.read(IMMR_BASE + CPCR_OFFSET, 2) & CPCR_FLG) && polls < 100)
        polls++;
    // Four reads still showed the flag and the fifth did not.
    EXPECT_EQ(polls, 4);
    board.immr().cpcr_stuck = true;
    board.write(IMMR_BASE + CPCR_OFFSET, 2, 0x0011);
    for (int k = 0; k < 100; k++)
        EXPECT_EQ(board.read(IMMR_BASE + CPCR_OFFSET, 2) & CPCR_FLG, CPCR_FLG);
}

TEST(Models, RelayAnswersAfterItsLatencyAndANewRequestReplacesALateOne)
{
    swboard::Board board;
    auto request = [&](unsigned device, uint32_t reg) {
        uint32_t mb = GT48330_BASE + GT_MAILBOX_A;
        // The register number goes in with its bytes swapped: 0x1600 gives 0x0096, where 0x80 is
        // set beside the upper part 0x16.
        board.write(mb + 4, 2, (reg & 0xFF) << 8 | 0x80 | (reg >> 8 & 0x3F));
        // The device's low two bits go to the top of the halfword, so device 2 gives 0x8000 and
        // device 1 gives 0x4000.
        board.write(mb + 0, 2, (device & 3) << 14 | (device >> 2));
    };
    request(2, 0x1600);
    // Stops one step short of the latency, so the next single step proves the exact moment of the
    // answer.
    board.delay(swboard::Gt48330::LATENCY - 1);
    EXPECT_EQ(board.read(GT48330_BASE + GT_ANSWER_CAUSE, 2) & GT_ANSWER_READY, 0u);
    board.delay(1);
    EXPECT_EQ(board.read(GT48330_BASE + GT_ANSWER_CAUSE, 2) & GT_ANSWER_READY, GT_ANSWER_READY);
    EXPECT_EQ(board.read(GT48330_BASE + GT_ANSWER_LOW, 2), 0xAB11u); // byte-swapped halves
    // Swapped back, the halves are 0x11AB and 0x8350; device 0 gives 0x8360 below.
    EXPECT_EQ(board.read(GT48330_BASE + GT_ANSWER_HIGH, 2), 0x5083u);

    // Clears the ready bit of the first answer before the next requests.
    board.write(GT48330_BASE + GT_ANSWER_CAUSE, 2, 0);
    board.gt48330().chip(1).slow = true;
    // This request to the slow chip is still open when the next one arrives, and only the later
    // one is answered.
    request(1, 0x1600);
    request(0, 0x1600);
    board.delay(swboard::Gt48330::LATENCY);
    EXPECT_EQ(board.read(GT48330_BASE + GT_ANSWER_HIGH, 2), 0x6083u); // device 0's answer
}

} // namespace
