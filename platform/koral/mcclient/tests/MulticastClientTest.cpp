// The multicast client over "MultiProtocolDriver" and the real engine on the
// hosted kernel, with a fake transport and a scripted load server that the
// client's wait loop drives.
#include <map>
#include <vector>
#include <string.h>
#include "platform/hosted/HostedBoard.h"
#include "mcboot/tests/engine/EngineBench.h"
#include "platform/koral/mcclient/MulticastClient.h"
#include "platform/koral/mcclient/Sha256.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {
// The scripted server: connects the board, sends its messages one per wait,
// takes the board's upload.
struct Script {
    // False leaves the client's connect unanswered, so its run ends through the wait bound.
    bool connect = true;
    std::vector<Bytes> messages;
    size_t next = 0;
    // Counts frames already handled; serve() runs on every turn of a wait, and without it each
    // turn would answer the same frames again.
    size_t seen = 0;  // board frames looked at
    int msgNo = 0;
    // Keyed by frame number, so walking the map joins the pieces in frame order, and a repeated
    // frame replaces its first copy instead of lengthening the report.
    std::map<int, Bytes> upload;
    int uploadSize = 0;
    std::string report;
    bool iconnSent = false;
};
Script script;

// Size and digest are taken from `data`; a test gets a mismatch by sending other bytes under the
// same line.
std::string manifestLine(const std::string& name, const Bytes& data, const std::string& targets) {
    char digest[65];
    Sha256::hex(data.data(), static_cast<uint32_t>(data.size()), digest);
    return name + " " + std::to_string(data.size()) + " " + digest + " " + targets + "\n";
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Passed to the client as its idle callback, so the server acts only while the client waits. Each
// call moves the clock one millisecond, connects the board once, answers its new frames and then
// sends at most one message.
void serve() {
    HostedBoard::stepMilliseconds(1);
    FakeTransport& t = FakeTransport::fakes[0];
    t.deliverAllWrites();
    if (script.connect && !script.iconnSent && t.count("connect 0")) {
        script.iconnSent = true;
        // The address must be in place before the ICONN is fed: the node list gives this same
        // address the number 3, which the tests expect back as "processor 3".
        t.addresses = {"10.0.0.7"};
        t.feed(Server::connect(ICONN, {Server::node({"10.0.0.9"}, 1), Server::node({"10.0.0.7"}, 3)}));
        t.feed(Server::other(PING));
    }
    for (; script.seen < t.sent.size(); ++script.seen) {
        const Bytes& f = t.sent[script.seen];
        int type = typeOf(f);
        if (type == STR) {
            script.uploadSize = word(f, 8);
            t.feed(Server::other(RDY, msgNoOf(f)));
        } else if (type == DFR) {
            // Keeps what follows the first 32 bytes of the frame, the payload alone.
            script.upload[frNoOf(f)] = Bytes(f.begin() + 32, f.end());
        } else if (type == ETR) {
            std::string r;
            for (auto& [n, piece] : script.upload)
                r.append(piece.begin(), piece.end());
            // The announced size cuts the joined pieces, so bytes beyond it in the last frame do
            // not reach the report.
            script.report = r.substr(0, script.uploadSize);
            t.feed(Server::other(ACK, msgNoOf(f)));
        }
    }
    // A message goes out only while the board is in Receive. During the board's own upload the
    // script holds still, and `next` keeps its place.
    if (script.iconnSent && script.next < script.messages.size() && BootState::bootState == BootState::Receive) {
        const Bytes& m = script.messages[script.next++];
        FakeTransport::fakes[0].feed(Server::strFor(++script.msgNo, m, 1500));
        // STR, all data frames and ETR of one message are fed within a single call, under the same
        // message number.
        for (int i = 0; i < Server::frames(static_cast<int>(m.size()), 1500); ++i)
            FakeTransport::fakes[0].feed(Server::dfr(script.msgNo, i, m, 1500));
        FakeTransport::fakes[0].feed(Server::other(ETR, script.msgNo));
    }
}
}  // namespace

class MulticastClient : public EngineBench {
protected:
    void SetUp() override {
        EngineBench::SetUp();
        // The script is a global that outlives each test; without this a run would start with the
        // old counters and upload.
        script = Script{};
        registerFakes(1);
        fake().record.close = nullptr;
    }
    // Both waits are bounded at 5000 ms, and serve() is what moves the clock while they last.
    bool run(bool udp = false) {
        static char clientRing[256 * 1024];
        MulticastClientOptions o{clientRing, sizeof clientRing, 5000, 5000, udp, false, serve};
        return multicastClientRun(o);
    }
};

TEST_F(MulticastClient, ReadsItsModulesChecksDigestsReportsAndDisconnects) {
    Bytes small = Server::pattern(64, 1), medium = Server::pattern(288, 2), large = Server::pattern(100000, 3);
    // Addressed to processor 1 only, so the server never sends it and the client, as processor 3,
    // must not wait for it: four manifest lines, but "3 of 3" in the report.
    Bytes other = Server::pattern(5000, 4);
    std::string manifest = "mcload-manifest 4\n" + manifestLine("small", small, "all") +
                           manifestLine("medium", medium, "include:1,3") + manifestLine("other", other, "include:1") +
                           manifestLine("large", large, "exclude:2");
    script.messages = {text(manifest), small, medium, large};
    EXPECT_TRUE(run()) << console();
    std::string out = console();
    EXPECT_NE(out.find("MCCLIENT: processor id before connect -1"), std::string::npos);
    EXPECT_NE(out.find("MCCLIENT: connected as processor 3"), std::string::npos);
    EXPECT_NE(out.find("MCCLIENT: module large 100000 bytes digest ok"), std::string::npos);
    EXPECT_EQ(out.find("module other"), std::string::npos);
    EXPECT_EQ(script.report, "report processor 3 modules 3 of 3 PASS\n");
    EXPECT_NE(out.find("MCCLIENT: disconnect done"), std::string::npos);
    EXPECT_EQ(BootState::bootState, BootState::Idle);
}

TEST_F(MulticastClient, FailsOnAWrongDigestAMissingModuleOrKeysAndWithoutAServer) {
    struct Case {
        const char* what;
        bool connect;
        bool udp;
        int messages;  // of manifest, good, corrupted
        const char* expected;
    };
    Bytes good = Server::pattern(1000, 5);
    Bytes bad = good;
    // One flipped bit leaves the length at 1000, so only the digest can tell the two apart. The
    // manifest line "bad" is made from the good bytes.
    bad[500] ^= 1;
    std::string manifest = "mcload-manifest 2\n" + manifestLine("good", good, "all") + manifestLine("bad", good, "all");
    const Case cases[] = {
        {"wrong digest", true, false, 3, "MCCLIENT: module bad 1000 bytes DIGEST WRONG"},
        {"module missing", true, false, 2, "MCCLIENT: module bad did not come"},
        {"UDP keys missing", true, true, 3, "MCCLIENT: PromDb mcAddr (none)"},
        {"stay switch in the manifest", true, false, -1, "MCCLIENT: staying connected"},
        {"no server", false, false, 0, "MCCLIENT: not connected"},
    };
    // Each case runs on a fresh bench and an empty console, so text printed by an earlier case
    // cannot satisfy a later expectation.
    for (const Case& c : cases) {
        SetUp();
        clearConsole();
        script.connect = c.connect;
        std::vector<Bytes> all = {text(manifest), good, bad};
        if (c.messages < 0) {
            std::string stay = "mcload-manifest 1 stay\n" + manifestLine("good", good, "all");
            all = {text(stay), good};
        }
        // The count picks a prefix: 3 sends everything, 2 withholds the module "bad", 0 sends
        // nothing. A negative count takes both messages of the "stay" list.
        script.messages.assign(all.begin(), all.begin() + (c.messages < 0 ? 2 : c.messages));
        EXPECT_FALSE(run(c.udp)) << c.what;
        std::string out = console();
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.what << "\n" << out;
        EXPECT_NE(out.find("MCCLIENT: FAIL"), std::string::npos) << c.what;
        // A module that never came leaves the state machine receiving: no put, no report.
        if (c.connect && c.messages == 3) {
            // Both cases that come here send the corrupted module, so the report itself must say
            // FAIL, not just the console.
            EXPECT_NE(script.report.find("FAIL"), std::string::npos) << c.what;
        }
        if (c.messages < 0) {  // reported PASS, then waited in vain for the reset
            EXPECT_EQ(script.report, "report processor 3 modules 1 of 1 PASS\n");
        }
        TearDown();
    }
}

TEST(Sha256, KnownDigests) {
    char digest[65];
    Sha256::hex(reinterpret_cast<const uint8_t*>(""), 0, digest);
    EXPECT_STREQ(digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const char* abc = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // This text is 56 bytes long: with the padding byte and the 8-byte length it needs 65 bytes,
    // so the padding runs into a second 64-byte block.
    Sha256::hex(reinterpret_cast<const uint8_t*>(abc), static_cast<uint32_t>(strlen(abc)), digest);
    EXPECT_STREQ(digest, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, LongInputHashedInStepsWithCallsBetween) {
    // Static, so that the lambda needs no capture and converts to a plain function pointer; it is
    // therefore cleared by hand below.
    static int calls;
    calls = 0;
    std::vector<uint8_t> million(1000000, 'a');
    char digest[65];
    Sha256::hex(million.data(), static_cast<uint32_t>(million.size()), digest, [] { ++calls; });
    EXPECT_STREQ(digest, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // 15 full steps cover 983040 bytes and the 16th hashes the remaining 16960.
    EXPECT_EQ(calls, 16) << "one call after each 64 KB step, the last one short";
}
