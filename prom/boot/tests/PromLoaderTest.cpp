// The loadable-PROM loader against a fake socket driver on a virtual clock:
// the request schedule over the interfaces' servers, the transfer, its
// re-acknowledgements and every failure's reset.
#include <gtest/gtest.h>
#include <string.h>
#include <vector>
#include "prom/boot/PendlPromLoader.h"
#include "prom/boot/tests/FakeSockDrv.h"
#include "prom/driverapi/NetBytes.h"

namespace {
constexpr unsigned thirtySeconds = 30000;
constexpr uint16_t serverTid = 40001;

// The loader and its TFTP client keep their state in static members, which outlive a test. The
// fixture therefore resets them on both sides of each test.
class PromLoader : public ::testing::Test {
protected:
    void SetUp() override {
        PendlTftp::reset();
        // The fill value shows which bytes the loader has left alone.
        area.assign(PendlPromLoader::loadAreaSize, 0xEE);
    }
    void TearDown() override {
        // Runs while `bench` still exists, since members are destroyed only after TearDown.
        PendlTftp::reset();
        PendlPromLoader::module = nullptr;
    }
    // eth0 with server 10.0.0.1 and file "koral.img".
    void oneServer() {
        bench.putText("bp_interfaces", "eth0");
        bench.putAddress("bp_eth0_serveraddress", "10.0.0.1");
        bench.putText("bp_eth0_fileName", "koral.img");
    }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    void start() { ASSERT_TRUE(PendlPromLoader::startTransfer(area.data())); }
    void data(unsigned block, const std::vector<uint8_t>& bytes, uint16_t port = serverTid,
              const char* from = "10.0.0.1") {
        // `sd` is read at each call, so the datagram goes to the socket the client holds now. The
        // client handles it before this returns.
        bench.deliver(PendlTftp::sd, tftpData(block, bytes), from, port);
    }
    // Runs `action`, which must reset the board.
    template <typename Action>
    void expectReset(Action action) {
        // `reloads` must hold exactly one entry, code 1. A test that expects a second reset has to
        // clear the list in between.
        EXPECT_THROW(action(), KernelReset);
        EXPECT_EQ(bench.reloads, std::vector<unsigned>{1});
    }
    static bool isAck(const Datagram& d, unsigned block) {
        return d.bytes.size() == 4 && getNet16(d.bytes.data()) == 4 && getNet16(d.bytes.data() + 2) == block;
    }
    static bool isRequest(const Datagram& d, const char* file) {
        // Opcode 1, the file name with its zero, then "octet" with its zero: 18 bytes for
        // "koral.img".
        std::vector<uint8_t> expected = {0, 1};
        expected.insert(expected.end(), file, file + strlen(file) + 1);
        expected.insert(expected.end(), {'o', 'c', 't', 'e', 't', 0});
        return d.bytes == expected && d.port == 69;
    }

    FakeSockDrv bench;
    std::vector<uint8_t> area;
};

// 1024 bytes fill two blocks of 512 exactly. A transfer ends with a block shorter than 512, so
// here only an empty third one can end it.
TEST_F(PromLoader, A1024ByteFileStartsAfterTheEmptyThirdBlockIsAcknowledged) {
    oneServer();
    start();
    std::vector<Datagram> sent = bench.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(isRequest(sent[0], "koral.img"));
    EXPECT_EQ(sent[0].addressText(), "10.0.0.1");
    EXPECT_EQ(bench.sockets.at(PendlTftp::sd).boundPort, 68);
    EXPECT_TRUE(bench.printed("Key: bp_eth0_serveraddress\n"));
    EXPECT_TRUE(bench.printed("\nLoadable PROM filename: koral.img\n\n"));

    std::vector<uint8_t> image = bytesFrom(1024, 1);
    data(1, {image.begin(), image.begin() + 512});
    // Block 1 came from port 40001, which ties the transfer to that port. The three
    // acknowledgements counted below show that this copy drew none.
    data(2, {image.begin() + 512, image.end()}, 40002);  // another port: dropped
    data(2, {image.begin() + 512, image.end()});
    EXPECT_EQ(PendlPromLoader::lastFrameReceived, 0);
    data(3, {});
    EXPECT_EQ(PendlPromLoader::lastFrameReceived, 1);
    sent = bench.take();
    ASSERT_EQ(sent.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_TRUE(isAck(sent[i], i + 1));
        EXPECT_EQ(sent[i].port, serverTid);
    }
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 1024), image);
    // The byte after the image still has its fill value: nothing was written past the end.
    EXPECT_EQ(area[1024], 0xEE);

    // The final timeout clears the up call and nothing more is sent.
    bench.step(thirtySeconds);
    EXPECT_EQ(PendlTftp::upCall, nullptr);
    EXPECT_TRUE(bench.take().empty());
    EXPECT_TRUE(bench.reloads.empty());
}

TEST_F(PromLoader, FourRequestsPerServerThenTheNextServerWithTheFirstFileName) {
    bench.putText("bp_interfaces", "eth0:eth1:eth2");
    bench.putAddress("bp_eth0_serveraddress", "10.0.0.1");
    bench.putText("bp_eth0_fileName", "first.img");
    bench.putAddress("bp_eth2_serveraddress", "10.0.2.1");  // eth1 has none: skipped
    bench.putText("bp_eth2_fileName", "other.img");
    start();
    // Requests go out at 0, 30, 60 and 90 s to the first server and at 120 s to the second, which
    // makes five.
    bench.step(4 * thirtySeconds);
    std::vector<Datagram> sent = bench.take();
    ASSERT_EQ(sent.size(), 5u);
    for (unsigned i = 0; i < 5; ++i) {
        // The file name stays that of eth0 even for the second server, although eth2 has one of
        // its own.
        EXPECT_TRUE(isRequest(sent[i], "first.img")) << i;
        EXPECT_EQ(sent[i].addressText(), i < 4 ? "10.0.0.1" : "10.0.2.1") << i;
    }
    EXPECT_EQ(bench.count("getFile timeout\n"), 4u);
    EXPECT_TRUE(bench.printed("Next Key: bp_eth1_serveraddress\nNext Key: bp_eth2_serveraddress\n"));

    // Each repeat is 30 s after the one before.
    bench.step(thirtySeconds - 1);
    EXPECT_TRUE(bench.take().empty());
    bench.step(1);
    EXPECT_EQ(bench.take().size(), 1u);

    // The second server's four requests are its last: then a reset.
    bench.step(2 * thirtySeconds);
    expectReset([&] { bench.step(thirtySeconds); });
    EXPECT_TRUE(bench.printed("No more interfaces found\n"));
}

TEST_F(PromLoader, NoServerOnAnyInterfaceOrNoFileNameResets) {
    bench.putText("bp_interfaces", "eth0");
    // Without a server the start only returns false. With a server but no usable file name, as
    // below, the board is reset.
    EXPECT_FALSE(PendlPromLoader::startTransfer(area.data()));
    EXPECT_TRUE(bench.printed("Key: bp_eth0_serveraddress\nNo more interfaces found\n"));

    bench.putAddress("bp_eth0_serveraddress", "10.0.0.1");
    expectReset([&] { PendlPromLoader::startTransfer(area.data()); });
    EXPECT_TRUE(bench.printed("No bootmodule filename found in Prom DB.\n"));

    // `expectReset` wants a single recorded reset, so the first one is cleared.
    bench.reloads.clear();
    // The key now exists with an empty text, which takes another path than the missing key above.
    bench.putText("bp_eth0_fileName", "");
    expectReset([&] { PendlPromLoader::startTransfer(area.data()); });
    EXPECT_TRUE(bench.printed("Bootmodule filename is zero length.\n"));
}

TEST_F(PromLoader, SocketFailuresReturnMinusOne) {
    oneServer();
    bench.failSocket = 1;
    EXPECT_FALSE(PendlPromLoader::startTransfer(area.data()));
    EXPECT_TRUE(bench.printed("Error returned from socket create call in PendlTftp.\n"));
    // Each knob is cleared before the next is set, so that every start gets one call further:
    // socket, bind, then sendto.
    bench.failSocket = 0;
    bench.failBind = -22;
    EXPECT_FALSE(PendlPromLoader::startTransfer(area.data()));
    EXPECT_TRUE(bench.printed("Error returned from socket bind call in PendlTftp. rv= -22\n"));
    bench.failBind = 0;
    // Zero fails the very first send, which is the request.
    bench.failSendAfter = 0;
    EXPECT_FALSE(PendlPromLoader::startTransfer(area.data()));
    EXPECT_TRUE(bench.printed("Error returned from socket sendto call in PendlTftp::getFile.\n"));
}

TEST_F(PromLoader, AMissingBlockGetsThreeReAcksThenAReset) {
    oneServer();
    start();
    data(1, bytesFrom(512, 2));
    // Discards the request and the first acknowledgement of block 1, leaving only the repeats to
    // count.
    bench.take();
    // The repeats go out 30, 60 and 90 s after block 1; the timeout at 120 s resets the board.
    bench.step(3 * thirtySeconds);
    std::vector<Datagram> sent = bench.take();
    ASSERT_EQ(sent.size(), 3u);
    for (const Datagram& d : sent)
        EXPECT_TRUE(isAck(d, 1));
    expectReset([&] { bench.step(thirtySeconds); });
}

TEST_F(PromLoader, AnErrorPacketResets) {
    oneServer();
    start();
    // No clock step is needed: the client reads the packet inside `deliver`, and the KernelReset
    // comes out through it.
    expectReset([&] { bench.deliver(PendlTftp::sd, tftpError(1, "File not found"), "10.0.0.1", serverTid); });
    EXPECT_TRUE(bench.printed("error frame\nFile not found\n"));
}

TEST_F(PromLoader, OnlyTheNextBlockIsStoredAndThePreviousOneIsReAcknowledged) {
    oneServer();
    start();
    std::vector<uint8_t> first = bytesFrom(512, 3);
    bench.take();
    data(0, bytesFrom(512, 9));  // below the area: dropped
    data(2, bytesFrom(512, 9));  // ahead: dropped
    data(300, bytesFrom(512, 9));
    EXPECT_TRUE(bench.take().empty());
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 1024), std::vector<uint8_t>(1024, 0xEE));

    data(1, first);
    // Block 1 starts a wait of 30000 ms. The repeat at 29990 restarts it, so the timeout is due at
    // 59990. The stray block 5 at 59980 must not move that, and the last step of 10 ms reaches it.
    bench.step(thirtySeconds - 10);
    // A late repeat with other bytes is acknowledged again, not stored, and
    // restarts the wait; a dropped datagram leaves the wait as it was.
    data(1, bytesFrom(512, 4));
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 512), first);
    std::vector<Datagram> sent = bench.take();
    // One acknowledgement for block 1 itself and one for its repeat.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(isAck(sent[1], 1));
    bench.step(thirtySeconds - 10);
    data(5, bytesFrom(512, 9));
    EXPECT_TRUE(bench.take().empty());
    bench.step(10);
    sent = bench.take();
    ASSERT_EQ(sent.size(), 1u);  // the timeout was kept
    EXPECT_TRUE(isAck(sent[0], 1));
    EXPECT_EQ(PendlTftp::timeoutFlag, 1);
}

TEST_F(PromLoader, ShortDatagramsAndOtherOpcodesAreDroppedWithTheTimeoutKept) {
    oneServer();
    start();
    // Two and three bytes are both less than the four-byte header of opcode and block number.
    bench.deliver(PendlTftp::sd, {0, 3}, "10.0.0.1", serverTid);
    bench.deliver(PendlTftp::sd, {0, 3, 0}, "10.0.0.1", serverTid);
    // A whole header, so this one gets as far as the opcode check and is named in the message.
    bench.deliver(PendlTftp::sd, {0, 4, 0, 1}, "10.0.0.1", serverTid);
    // A block of 100 bytes would end the load if it were accepted, so `lastFrameReceived` staying
    // 0 proves the host check.
    data(1, bytesFrom(100, 1), serverTid, "10.0.0.9");  // another host
    EXPECT_TRUE(bench.printed("Erroneous tftp frame received. Cmd= 4\n"));
    EXPECT_EQ(PendlPromLoader::lastFrameReceived, 0);
    bench.step(thirtySeconds);
    EXPECT_EQ(bench.count("getFile timeout\n"), 1u);
}

TEST_F(PromLoader, ATimeoutOvertakenByABlockDoesNothing) {
    oneServer();
    start();
    data(1, bytesFrom(512, 1));
    bench.take();
    // The timeout fires; its signal runs only after the next block arrived.
    for (unsigned i = 0; i < thirtySeconds; ++i)
        bench.timeouts.tick();
    ASSERT_EQ(bench.signals.size(), 1u);
    // The table is indexed by timeout id minus one.
    EXPECT_EQ(PendlTftp::timeoutTable[PendlTftp::AckTimeout - 1], 0);  // the fired entry is cleared
    data(2, bytesFrom(512, 2));
    bench.runRound();
    std::vector<Datagram> sent = bench.take();
    // Had the late signal been acted on, a repeated acknowledgement would stand here as a second
    // datagram.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(isAck(sent[0], 2));
    EXPECT_EQ(PendlTftp::timeoutFlag, 0);
    EXPECT_TRUE(bench.reloads.empty());
}

TEST_F(PromLoader, TheWholeAreaLoadsAndOneByteMoreResets) {
    oneServer();
    start();
    constexpr unsigned fullBlocks = PendlPromLoader::loadAreaSize / 512;
    for (unsigned block = 1; block <= fullBlocks; ++block)
        data(block, std::vector<uint8_t>(512, static_cast<uint8_t>(block)));
    // Each block is filled with its own number cut to eight bits, so the last byte of the area
    // shows that the last block landed there.
    EXPECT_EQ(area.back(), static_cast<uint8_t>(fullBlocks));
    // The area is full, so a single further byte has no room.
    expectReset([&] { data(fullBlocks + 1, {1}); });
    EXPECT_TRUE(bench.printed("Loadable PROM larger than the load area"));
}

TEST_F(PromLoader, AnEmptyBlockAfterTheWholeAreaEndsTheLoad) {
    oneServer();
    start();
    constexpr unsigned fullBlocks = PendlPromLoader::loadAreaSize / 512;
    for (unsigned block = 1; block <= fullBlocks; ++block)
        data(block, std::vector<uint8_t>(512, 1));
    // The same block number as in the test before, but with nothing to store: it ends the load
    // instead of resetting.
    data(fullBlocks + 1, {});
    EXPECT_EQ(PendlPromLoader::lastFrameReceived, 1);
    EXPECT_TRUE(bench.reloads.empty());
}
}  // namespace
