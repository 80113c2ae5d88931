/*
 * Checks how a message is cut into frames and put together again. A message works on memory the
 * caller owns, either given with its length at construction or set as an empty buffer to fill. The
 * frame size includes the 32-byte header, so a full frame carries frameSize - 32 bytes and frame k
 * starts at k times that. getFrame cuts a frame out, addFrame writes a received one back at its
 * offset, and addData appends bytes without frames.
 */
#include "mcboot/codec/VexMulticastMessage.h"
#include "mcboot/tests/CodecBytes.h"
#include "oslib/tests/OslibTestKernel.h"
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace {

TEST(MulticastMessage, FrameCountsFollowTheSplitSize) {
    TestKernel kernel;
    std::vector<char> bytes(20000, 'm');
    struct Case {
        int frameSize, length, frames;
    };
    const Case cases[] = {{100, 0, 0},        {100, 68, 1},     {100, 69, 2},     {8000, 7968, 1},
                          {8000, 7969, 2},    {1500, 1468, 1},  {1500, 1469, 2},  {1500, 20000, 14},
                          {32, 10, 0},        {20, 10, 0},      {33, 3, 3}};
    // The count is the length divided by frameSize - 32, rounded up: 20000 / 1468 gives 14. At a
    // frame size of 32 or less no data fits, so the count is 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frameSize) + "/" + std::to_string(c.length));
        VexMulticastMessage message(bytes.data(), c.length, 9, c.frameSize);
        EXPECT_EQ(message.getNumberOfFrames(), c.frames);
        EXPECT_EQ(message.getFrameSize(), c.frameSize);
    }
    VexMulticastMessage oneMore(bytes.data(), 69, 9, 100);
    // getFrame returns a new frame the caller has to delete, hence the unique_ptr. With 68 bytes a
    // frame, 69 bytes leave one for the second.
    std::unique_ptr<VexMulticastFrame> second(oneMore.getFrame(1, 4));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->getDataSize(), 1);
    EXPECT_EQ(second->getMessageNumber(), 9);
    EXPECT_EQ(second->getFrameNumber(), 1);
    EXPECT_EQ(second->getSourceId(), 4);
    std::unique_ptr<VexMulticastFrame> first(oneMore.getFrame(0, 4));
    EXPECT_EQ(first->getDataSize(), 68);
}

TEST(MulticastMessage, AddDataFillsTheBufferOnce) {
    TestKernel kernel;
    char buffer[10];
    VexMulticastMessage message(1500);
    message.setBuffer(buffer, sizeof buffer);
    EXPECT_EQ(message.getDataSize(), 0);
    EXPECT_EQ(message.addData("0123456", 7), 7);
    // Seven of the ten bytes are taken, so three of these six fit, and the return value tells how
    // many went in.
    EXPECT_EQ(message.addData("789abc", 6), 3);
    EXPECT_EQ(message.addData("d", 1), 0);
    EXPECT_EQ(message.addData("d", -1), 0);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(message.getDataSize(), 10);
    EXPECT_EQ(message.getData(), buffer);
}

// Random messages cut into frames and joined again give the same bytes.
TEST(MulticastMessage, SplitAndJoinRoundTrip) {
    TestKernel kernel;
    // A fixed seed, so a failing round comes back on each run.
    std::mt19937 random(46);
    for (int round = 0; round < 40; ++round) {
        // 33 is the smallest size that carries any data; the sizes run from 33 to 632.
        int frameSize = 33 + static_cast<int>(random() % 600);
        int length = static_cast<int>(random() % 5000);
        std::vector<char> source(length), target(length, 0);
        for (char& c : source)
            c = static_cast<char>(random());
        VexMulticastMessage sender(source.data(), length, 3, frameSize);
        VexMulticastMessage receiver(target.data(), length, 3, frameSize);
        VexMulticastFrame reusable(frameSize);
        int frames = sender.getNumberOfFrames();
        for (int k = frames - 1; k >= 0; --k) {  // any order
            // Odd frames come newly allocated and even ones through the reused frame, so both
            // forms of getFrame are covered and leftovers from the frame before would show.
            if (k % 2) {
                std::unique_ptr<VexMulticastFrame> frame(sender.getFrame(k, 1));
                ASSERT_EQ(receiver.addFrame(*frame), 1);
            } else {
                ASSERT_EQ(sender.getFrame(reusable, k, 1), 1);
                ASSERT_EQ(receiver.addFrame(reusable), 1);
            }
        }
        EXPECT_EQ(source, target) << "frame size " << frameSize << ", length " << length;
    }
}

TEST(MulticastMessage, AddFrameAndGetFrameRefuseWhatLiesOutside) {
    TestKernel kernel;
    char target[100] = {};
    VexMulticastMessage message(target, 100, 1, 42);  // 10 bytes a frame
    EXPECT_EQ(message.addFrame(VexMulticastFrame(ACK, 1, 1, 1)), 0);
    EXPECT_EQ(message.addFrame(VexMulticastFrame("0123456789", 10, 1, -1, 1)), 0);
    EXPECT_EQ(message.addFrame(VexMulticastFrame("0123456789", 10, 1, 10, 1)), 0);  // offset 100: the end
    // An offset of 0x7FFFFFFF times 10 doesn't fit an int, so the frame must be refused before the
    // product can wrap round to a place inside the buffer.
    EXPECT_EQ(message.addFrame(VexMulticastFrame("0123456789", 10, 1, 0x7FFFFFFF, 1)), 0);
    EXPECT_EQ(std::string(target, 100), std::string(100, '\0'));
    // Frame 9 starts at 90, so ten of its 16 bytes are written and the call still answers 1.
    EXPECT_EQ(message.addFrame(VexMulticastFrame("0123456789ABCDEF", 16, 1, 9, 1)), 1);  // cut at the end
    EXPECT_EQ(std::string(target + 90, 10), "0123456789");

    EXPECT_EQ(message.getFrame(-1, 1), nullptr);
    EXPECT_EQ(message.getFrame(11, 1), nullptr);
    VexMulticastFrame frame(100);
    EXPECT_EQ(message.getFrame(frame, -1, 1), 0);
    EXPECT_EQ(message.getFrame(frame, 11, 1), 0);
    EXPECT_EQ(message.getFrame(frame, 9, 1), 1);
    VexMulticastFrame tooSmall(42);  // exactly one frame of this message
    EXPECT_EQ(message.getFrame(tooSmall, 0, 1), 1);
    // The single frame would need 32 + 100 = 132 bytes, and tooSmall holds 42.
    VexMulticastMessage wide(target, 100, 1, 200);  // more room than the frame has
    EXPECT_EQ(wide.getFrame(tooSmall, 0, 1), 0);

    for (int frameSize : {32, 0, -5}) {
        VexMulticastMessage empty(target, 100, 1, frameSize);
        EXPECT_EQ(empty.getNumberOfFrames(), 0);
        EXPECT_EQ(empty.getFrame(0, 1), nullptr);
        EXPECT_EQ(empty.getFrame(frame, 0, 1), 0);
        EXPECT_EQ(empty.addFrame(VexMulticastFrame("x", 1, 1, 0, 1)), 0);
    }
}

TEST(MulticastMessage, WithoutMemoryGetFrameGivesARefusingFrame) {
    TestKernel kernel;
    char bytes[50] = {};
    VexMulticastMessage message(bytes, 50, 1, 42);
    AllocationLimit one(kernel, 1);  // the frame object, not its buffer
    std::unique_ptr<VexMulticastFrame> frame(message.getFrame(0, 1));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->getFrameSize(), 0);
    EXPECT_EQ(frame->getData(), nullptr);
    EXPECT_EQ(message.getFrame(0, 1), nullptr);  // no memory for the object either
}

}  // namespace
