/*
 * Checks a message laid over a raw buffer: a 64-byte header of big-endian words and fixed text
 * fields, followed by the data. The length field counts header and data together, so the setters,
 * writeData and the getters have to agree on it. The buffer is either handed in or allocated by
 * the message, and in the second case the caller frees it.
 */
#include "oslib/message/VexLmDistributionMessage.h"
#include "oslib/tests/OslibTestKernel.h"
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Message = VexLmDistributionMessage;

TEST(DistributionMessage, HeaderIsSixtyFourBigEndianBytes) {
    // The 0xEE filling shows which bytes the setters leave untouched.
    std::vector<unsigned char> buffer(64 + 3, 0xEE);
    Message message(reinterpret_cast<char*>(buffer.data()));
    message.setOpCode(Message::ReceiveLm);
    message.setOrigProcessorName(0x01020304);
    message.setPhase(VexLmDistributionLibrary);
    message.setLmId("BOOTLM");
    message.setLmVersion("R1A");
    message.writeData(3, "xyz");
    // Operation code 0x35 is 53, and length 0x43 is 64 + 3.
    unsigned char expected[67] = {0, 0, 0, 0x35, 0, 0, 0, 0x43, 1, 2, 3, 4, 0, 0, 0, 2, 'B', 'O', 'O', 'T', 'L', 'M', 0};
    // The id with its NUL fills bytes 16 to 22; the version starts at 48.
    std::memset(expected + 23, 0xEE, 48 - 23);
    std::memcpy(expected + 48, "R1A", 4);
    std::memset(expected + 52, 0xEE, 64 - 52);
    std::memcpy(expected + 64, "xyz", 3);
    EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.end()),
              std::vector<unsigned char>(expected, expected + 67));
    EXPECT_EQ(message.getOpCode(), 53u);
    EXPECT_EQ(message.getMsgLength(), 67u);
    EXPECT_EQ(message.getDataLength(), 3u);
    EXPECT_EQ(message.getOrigProcessorName(), 0x01020304u);
    EXPECT_EQ(message.getPhase(), 2u);
    EXPECT_STREQ(message.getLmId(), "BOOTLM");
    EXPECT_STREQ(message.getLmVersion(), "R1A");
    EXPECT_EQ(message.getData(), message.getHeader() + 64);
}

TEST(DistributionMessage, LengthIsTheDataLengthPlusTheHeader) {
    char buffer[100 + 64] = {};
    Message empty(buffer, 0);
    EXPECT_EQ(std::vector<char>(buffer + 4, buffer + 8), (std::vector<char>{0, 0, 0, 0x40}));
    Message message(buffer, 100 - 64);
    EXPECT_EQ(message.getMsgLength(), 100u);
    message.writeData(10, "0123456789");
    EXPECT_EQ(message.getMsgLength(), 74u);
    buffer[7] = 10;  // Length 10: below the header
    EXPECT_EQ(message.getDataLength(), 0u);
}

TEST(DistributionMessage, TextsAreCutToTheirFields) {
    char buffer[64] = {};
    Message message(buffer);
    // Written first, so an id running past its 32 bytes would damage it visibly.
    message.setLmVersion("0123456789abcdefOVERRUN");
    message.setLmId("0123456789abcdef0123456789abcdefOVERRUN");
    EXPECT_STREQ(message.getLmId(), "0123456789abcdef0123456789abcde");
    EXPECT_STREQ(message.getLmVersion(), "0123456789abcde");
}

TEST(DistributionMessage, AllocatedBufferOutlivesTheMessage) {
    TestKernel kernel;
    char* buffer;
    {
        Message message(16u);
        buffer = message.getHeader();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(message.getDataLength(), 16u);
    }
    EXPECT_EQ(kernel.allocations, 1);
    EXPECT_EQ(Message(buffer).getMsgLength(), 80u);
    oslib_ZdaPv(buffer);

    AllocationLimit none(kernel, 0);
    Message refused(16u);
    EXPECT_EQ(refused.getHeader(), nullptr);
    refused.setOpCode(Message::LoadingDone);
    refused.writeData(3, "abc");
    EXPECT_EQ(refused.getOpCode(), 0u);
    EXPECT_EQ(refused.getData(), nullptr);
    // Adding 64 would wrap to 0x30. The length is refused without asking the kernel, so the
    // refused count stays at 1.
    Message tooLong(0xFFFFFFF0u);
    EXPECT_EQ(tooLong.getHeader(), nullptr);
    EXPECT_EQ(none.refused(), 1);
}

}  // namespace
