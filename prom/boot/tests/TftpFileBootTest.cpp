// "TftpFileBoot" and its TFTP client against a fake socket driver on a
// virtual clock: the boot load table, modules in both halves, both modes,
// the request retries and every end code.
#include <gtest/gtest.h>
#include <string.h>
#include <vector>
#include "prom/boot/TftpFileBoot.h"
#include "prom/boot/tests/FakeSockDrv.h"
#include "prom/driverapi/NetBytes.h"

namespace {
constexpr uint16_t serverTid = 41000;
constexpr int bufferLength = 16384;

int connectDoneCalls;
// Counts through the pointer it is given, so a count of 1 also shows that `connectDoneArg` was
// passed on.
void onConnectDone(void* argument) { ++*static_cast<int*>(argument); }

class FileBoot : public ::testing::Test {
protected:
    void SetUp() override {
        connectDoneCalls = 0;
        buffer.assign(bufferLength, 0);
        // The server address is kept as text under this key, not as four raw bytes like the
        // loader's server addresses.
        bench.putText("TftpServer", "10.0.2.2");
        PendlBootDriverInterface calls{};
        ASSERT_EQ(TftpFileBoot::control(0, PendlBootDriverGetInterface, &calls), 0);
        boot = calls;
    }
    void TearDown() override {
        // `tftpHandler` is static and would outlive the test. Some tests end without one, after a
        // disconnect or an empty table, and then there is nothing to disconnect.
        if (TftpFileBoot::tftpHandler)
            boot.disconnect();
    }
    // The callback decides what connect does: with one, the table "bootLT" is requested at once;
    // without one, nothing is sent until a module is asked for.
    PendlConnectData record(bool withCallback) {
        PendlConnectData r{};
        strcpy(r.connectData, "bootLT");
        r.connectDone = withCallback ? onConnectDone : nullptr;
        r.connectDoneArg = &connectDoneCalls;
        r.buffer = buffer.data();
        r.bufferLength = bufferLength;
        return r;
    }
    // Needs a live handler; after an empty table there is none.
    int sd() const { return TftpFileBoot::tftpHandler->sd; }
    // Sends `file` as the server does, blocks of `seg` bytes, each after the
    // client's acknowledgement of the one before.
    void serve(const std::vector<uint8_t>& file, size_t seg = 1456) {
        // Stops only after a block shorter than `seg`, so a file that is a multiple of `seg` ends
        // with an empty block: 2912 bytes go out as 1456, 1456 and 0. An empty file is one empty
        // block. The client answers inside `deliver`, so no waiting is needed between blocks.
        for (size_t block = 1, at = 0;; ++block, at += seg) {
            size_t n = std::min(seg, file.size() - at);
            bench.deliver(sd(), tftpData(static_cast<unsigned>(block), {file.begin() + at, file.begin() + at + n}),
                          "10.0.2.2", serverTid);
            if (n < seg)
                break;
        }
    }
    static std::string request(const Datagram& d) {
        // Skips the opcode and keeps the zeros between the fields. That is why the expected
        // strings are built with an explicit length; otherwise they would stop at the first zero.
        return std::string(d.bytes.begin() + 2, d.bytes.end());
    }

    FakeSockDrv bench;
    std::vector<char> buffer;
    PendlBootDriverInterface boot{};
};

TEST_F(FileBoot, TheTableAndTwoModulesArriveInAlternateHalves) {
    int answer = 0;
    TftpFileBoot::control(0, PendlBootDriverGetAnswer, &answer);
    EXPECT_EQ(answer, 1);
    PendlConnectData r = record(true);
    ASSERT_EQ(boot.connect(0, &r), 0);
    std::vector<Datagram> sent = bench.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].port, 5150);
    EXPECT_EQ(sent[0].addressText(), "10.0.2.2");
    EXPECT_EQ(request(sent[0]), std::string("bootLT\0turboOctet\0", 18));

    std::vector<uint8_t> table = bytesFrom(120, 1);
    serve(table);
    EXPECT_EQ(connectDoneCalls, 1);
    char* piece = nullptr;
    // No name means reading on in what has arrived. The 120-byte table is taken as 40 and then 80
    // bytes, the second piece starting at offset 40.
    boot.requestBuffer(40, 0, nullptr);
    ASSERT_EQ(boot.getBuffer(piece), 40);
    EXPECT_EQ(piece, buffer.data());
    boot.requestBuffer(80, 0, nullptr);
    ASSERT_EQ(boot.getBuffer(piece), 80);
    EXPECT_EQ(piece, buffer.data() + 40);
    EXPECT_EQ(memcmp(buffer.data(), table.data(), table.size()), 0);

    // A module of two full blocks ends with an empty third block.
    bench.take();
    char name[] = "mod1";
    boot.requestBuffer(16, 0, name);
    sent = bench.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(request(sent[0]), std::string("mod1\0turboOctet\0", 16));
    std::vector<uint8_t> module = bytesFrom(2912, 2);
    serve(module);
    // 2912 is two full blocks of 1456, so the empty third block adds nothing to the amount but is
    // acknowledged as well.
    EXPECT_EQ(TftpFileBoot::tftpHandler->amount, 2912);
    sent = bench.take();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(getNet16(sent[2].bytes.data() + 2), 3);
    EXPECT_EQ(sent[2].port, serverTid);
    ASSERT_EQ(boot.getBuffer(piece), 16);
    // The table went to the first half, so the module starts at offset 8192.
    char* second = buffer.data() + bufferLength / 2;
    EXPECT_EQ(piece, second);
    // The same name goes on in the module already held, from offset 16, instead of fetching it
    // again.
    boot.requestBuffer(2912 - 16, 0, name);
    EXPECT_TRUE(bench.take().empty());  // no new transfer
    ASSERT_EQ(boot.getBuffer(piece), 2912 - 16);
    EXPECT_EQ(piece, second + 16);
    EXPECT_EQ(memcmp(second, module.data(), module.size()), 0);

    // The next module goes to the first half again.
    char next[] = "mod2";
    boot.requestBuffer(4, 0, next);
    serve(bytesFrom(10, 3));
    ASSERT_EQ(boot.getBuffer(piece), 4);
    EXPECT_EQ(piece, buffer.data());
    EXPECT_EQ(boot.disconnect(), 1);
}

TEST_F(FileBoot, StandardModeAsksPort69ForOctetBlocksOf512) {
    TftpHandler handler;
    // On a little-endian host this number lies in memory as the bytes 10, 0, 2, 2. The 1 selects
    // the mode with port 69, "octet" and blocks of 512.
    handler.connect(0x0202000A, 1);  // 10.0.2.2 as the address record holds it
    ASSERT_EQ(handler.get("image", buffer.data(), bufferLength), 0);
    std::vector<Datagram> sent = bench.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].port, 69);
    EXPECT_EQ(request(sent[0]), std::string("image\0octet\0", 12));
    std::vector<uint8_t> file = bytesFrom(1024, 4);
    for (unsigned block = 1; block <= 3; ++block) {
        size_t at = (block - 1) * 512;
        // Blocks 1 and 2 carry 512 bytes each and block 3 none, which ends the 1024-byte file.
        // `serve` cannot be used, as it sends to the handler of TftpFileBoot and not to this one.
        size_t n = block < 3 ? 512 : 0;
        bench.deliver(handler.sd, tftpData(block, {file.begin() + at, file.begin() + at + n}), "10.0.2.2", 1069);
    }
    EXPECT_EQ(handler.getDone(), 1024);
    EXPECT_EQ(memcmp(buffer.data(), file.data(), file.size()), 0);
}

TEST_F(FileBoot, ARequestAboveTheModuleGivesZero) {
    PendlConnectData r = record(false);
    ASSERT_EQ(boot.connect(0, &r), 0);
    EXPECT_TRUE(bench.take().empty());  // no callback: no table
    char name[] = "small";
    // 600 bytes are asked of a 500-byte module. The answer is 0, not the 500 bytes that are there.
    boot.requestBuffer(600, 0, name);
    serve(bytesFrom(500, 5));
    char* piece = nullptr;
    EXPECT_EQ(boot.getBuffer(piece), 0);
}

TEST_F(FileBoot, SilenceGivesFortyRequestsThreeSecondsApartThenAResetInGetBuffer) {
    PendlConnectData r = record(false);
    ASSERT_EQ(boot.connect(0, &r), 0);
    char name[] = "lost";
    boot.requestBuffer(16, 0, name);
    // Requests go out at 0, 3, up to 117 s. The fortieth wait runs out at 120 s, well inside the
    // bound, and sets `done`.
    ASSERT_TRUE(bench.stepUntil([] { return TftpFileBoot::tftpHandler->done != 0; }, 200000));
    EXPECT_EQ(bench.take().size(), 40u);
    EXPECT_EQ(bench.nowMs(), 40u * 3000);
    EXPECT_TRUE(bench.printed("TftpHandler::timeout\n"));
    char* piece = nullptr;
    // The timeout itself does not reset the board; `getBuffer` does when it finds the failed
    // transfer. Caught by hand here because the text is compared too.
    try {
        boot.getBuffer(piece);
        ADD_FAILURE() << "no reset";
    } catch (const KernelReset& reset) {
        EXPECT_EQ(reset.text, "Tftpboot failed with rc 5, reseting ...\n");
    }
}

TEST_F(FileBoot, TheTableIsAskedForEverySecondWithoutLimit) {
    PendlConnectData r = record(true);
    ASSERT_EQ(boot.connect(0, &r), 0);
    bench.step(60 * 1000);
    // One request at the connect and one in each of the 60 seconds after it. This is past the
    // forty that end a module request, and `done` is still 0.
    EXPECT_EQ(bench.take().size(), 61u);
    EXPECT_EQ(TftpFileBoot::tftpHandler->done, 0);
}

TEST_F(FileBoot, EndCodes) {
    struct Case {
        const char* what;
        std::vector<uint8_t> second;  // what follows block 1
        int failSends;                // sends that fail from then on
        int code;
    };
    const Case cases[] = {
        {"error packet", tftpError(1, "File not found"), -1, TftpHandler::serverError},
        {"repeat not acknowledged", tftpData(1, bytesFrom(1456, 1)), 0, TftpHandler::repeatAckError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PendlConnectData r = record(false);
        // Each case connects afresh, the second one without a disconnect after the first one's
        // reset.
        ASSERT_EQ(boot.connect(0, &r), 0);
        char name[] = "m";
        boot.requestBuffer(16, 0, name);
        bench.deliver(sd(), tftpData(1, bytesFrom(1456, 1)), "10.0.2.2", serverTid);
        // Set only after block 1 was acknowledged. With 0 the next send fails, which is the
        // repeated acknowledgement; -1 lets all sends through.
        bench.failSendAfter = c.failSends;
        bench.deliver(sd(), c.second, "10.0.2.2", serverTid);
        // Restored at once, or the request of the next case would fail as well.
        bench.failSendAfter = -1;
        EXPECT_EQ(TftpFileBoot::tftpHandler->errorMark, c.code);
        char* piece = nullptr;
        EXPECT_THROW(boot.getBuffer(piece), KernelReset);
    }
}

TEST_F(FileBoot, AModuleOverHalfTheBufferIsRefusedWithANewCode) {
    PendlConnectData r = record(false);
    ASSERT_EQ(boot.connect(0, &r), 0);
    char name[] = "big";
    boot.requestBuffer(16, 0, name);
    std::vector<uint8_t> big = bytesFrom(bufferLength, 6);  // the half is 8192 bytes
    // Five blocks make 7280 bytes; the sixth would end at 8736, over the half of 8192. `serve`
    // still delivers the blocks after it.
    serve(big);
    EXPECT_EQ(TftpFileBoot::tftpHandler->errorMark, TftpHandler::tooLarge);
    EXPECT_TRUE(TftpFileBoot::tftpHandler->done);
    std::vector<Datagram> sent = bench.take();
    ASSERT_FALSE(sent.empty());
    // An error packet with opcode 5, code 100 and an empty text. As it is the last datagram sent,
    // the blocks that came after the refusal drew no answer.
    EXPECT_EQ(sent.back().bytes, (std::vector<uint8_t>{0, 5, 0, 100, 0}));
    // The other half is untouched.
    EXPECT_EQ(std::vector<char>(buffer.begin() + bufferLength / 2, buffer.end()),
              std::vector<char>(bufferLength / 2, 0));
    char* piece = nullptr;
    EXPECT_THROW(boot.getBuffer(piece), KernelReset);
}

TEST_F(FileBoot, StrayDatagramsAreDroppedAndRepeatsReAcknowledged) {
    PendlConnectData r = record(false);
    ASSERT_EQ(boot.connect(0, &r), 0);
    char name[] = "m";
    boot.requestBuffer(16, 0, name);
    bench.take();
    bench.deliver(sd(), {0, 3}, "10.0.2.2", serverTid);                        // short
    bench.deliver(sd(), tftpData(1, bytesFrom(100, 1)), "10.0.2.9", serverTid);  // another host
    EXPECT_TRUE(bench.take().empty());
    // The full 3 s count from the request. Had a stray datagram restarted or cancelled the
    // timeout, no repeat would be seen here.
    bench.step(3000);
    EXPECT_EQ(bench.take().size(), 1u);  // the request timeout was kept

    std::vector<uint8_t> first = bytesFrom(1456, 2);
    bench.deliver(sd(), tftpData(1, first), "10.0.2.2", serverTid);
    // Ten bytes would end the transfer if they were taken, so `done` staying 0 below shows that
    // the port is checked.
    bench.deliver(sd(), tftpData(2, bytesFrom(10, 2)), "10.0.2.2", serverTid + 1);  // another port
    // The repeat carries other bytes, so the comparison below shows that it was acknowledged but
    // not stored.
    bench.deliver(sd(), tftpData(1, bytesFrom(1456, 9)), "10.0.2.2", serverTid);  // late repeat
    std::vector<Datagram> sent = bench.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].bytes, sent[0].bytes);
    EXPECT_EQ(memcmp(buffer.data(), first.data(), first.size()), 0);
    EXPECT_EQ(TftpFileBoot::tftpHandler->done, 0);
}

TEST_F(FileBoot, ATimeoutOvertakenByABlockIsIgnored) {
    PendlConnectData r = record(false);
    ASSERT_EQ(boot.connect(0, &r), 0);
    char name[] = "m";
    boot.requestBuffer(16, 0, name);
    bench.deliver(sd(), tftpData(1, bytesFrom(1456, 1)), "10.0.2.2", serverTid);
    // Only the timers run, not the signals, so the fired timeout waits in the queue while block 2
    // arrives.
    for (unsigned i = 0; i < TftpHandler::blockTimeoutMs; ++i)
        bench.timeouts.tick();
    ASSERT_EQ(bench.signals.size(), 1u);
    bench.deliver(sd(), tftpData(2, bytesFrom(1456, 2)), "10.0.2.2", serverTid);
    bench.runRound();
    // A timeout that was acted on would have left its mark in `done`, `errorMark` or the printed
    // text.
    EXPECT_EQ(TftpFileBoot::tftpHandler->done, 0);
    EXPECT_EQ(TftpFileBoot::tftpHandler->errorMark, 0);
    EXPECT_FALSE(bench.printed("TftpHandler::timeout\n"));
}

TEST_F(FileBoot, AnEmptyTableIsNotAnnouncedAndNoServerRefusesTheConnect) {
    PendlConnectData r = record(true);
    ASSERT_EQ(boot.connect(0, &r), 0);
    // A single empty block: the transfer succeeds with zero bytes, the callback is not called and
    // the handler is removed.
    serve({});
    EXPECT_EQ(connectDoneCalls, 0);
    EXPECT_TRUE(bench.printed("TftpFileBoot::connectDone bootloadtable zero size\n"));
    EXPECT_EQ(TftpFileBoot::tftpHandler, nullptr);

    // A text that does not parse as an address makes connect itself fail with -1.
    bench.putText("TftpServer", "not an address");
    EXPECT_EQ(boot.connect(0, &r), -1);
}
}  // namespace
