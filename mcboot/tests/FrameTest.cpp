/*
 * Checks the multicast frame codec byte for byte: frames are built by constructor or by a build
 * call and compared with big-endian words written out by hand, and such words are read back
 * through views. A header is eight words, 32 bytes, in the order type, message number, frame
 * number, DataSize, source, two more words and the key, with the payload after it. Refusals share
 * one helper that runs the typed accessors and expects null, 0 or -1. The tests that make frames
 * declare a TestKernel first, and the no-memory test limits the allocations of that kernel.
 */
#include "mcboot/codec/VexMulticastFrame.h"
#include "mcboot/tests/CodecBytes.h"
#include "oslib/tests/OslibTestKernel.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Gives net, spare and the last length values whose four bytes aren't all alike, so a field left
// out or in the wrong byte order shows in the comparison.
VexMulticastNodeId node(const char* first, const char* second, int id) {
    VexMulticastNodeId record = makeNode(first, second, id, -2, 0x7F000001);
    record.hwIdlens[7] = 0x01020304;
    return record;
}

// The expected wire form of a record, 304 bytes: 256 of addresses as they stand, eight length
// words (32) and four more words (16).
Bytes nodeBytes(const VexMulticastNodeId& record) {
    auto* raw = reinterpret_cast<const unsigned char*>(record.hwId);
    Bytes bytes(raw, raw + 256);
    for (int i = 0; i < 8; ++i)
        bytes = bytes + bigEndian({record.hwIdlens[i]});
    return bytes + bigEndian({record.hwIdSize, record.id, record.net, record.spare});
}

TEST(MulticastFrame, ConstructorsWriteTheTablesBytes) {
    TestKernel kernel;
    VexMulticastFrame ping(PING, 5, -1, -1);
    // The constructor takes source, message number and frame number, while on the wire the source
    // comes fifth, after DataSize. DataSize is -1 for a type without a counted payload, even
    // though the PING's two words, -1 and 0 at first, follow the header.
    EXPECT_EQ(bytesOf(ping), bigEndian({PING, -1, -1, -1, 5, 0, 0, 0, -1, 0}));
    Bytes pingCopy = bytesOf(ping);
    VexMulticastFrame pingView(chars(pingCopy), 0);
    EXPECT_EQ(pingView.getFrameSize(), 40);

    VexMulticastFrame alive(ALIVE, 5, -1, -1);
    EXPECT_EQ(bytesOf(alive), bigEndian({ALIVE, -1, -1, -1, 5, 0, 0, 0, 0}));
    VexMulticastFrame etr(ETR, 5, 9, -1);
    EXPECT_EQ(bytesOf(etr), bigEndian({ETR, 9, -1, -1, 5, 0, 0, 0}));

    VexMulticastFrame emptyStr(nullptr, 0, Exclude, 4, 100, 8000, 1, 0);
    // DataSize counts the four fixed words even when the list is empty, so it is 16 here; further
    // down, three entries make it 16 + 12 = 28.
    EXPECT_EQ(bytesOf(emptyStr), bigEndian({STR, 4, -1, 16, 0, 0, 0, 0, 100, 8000, 1, Exclude}));
    int msgSize, frameSize, frames, select, length;
    int* list;
    ASSERT_EQ(emptyStr.getSTRInfo(msgSize, frameSize, frames, select, list, length), 1);
    EXPECT_EQ(length, 0);

    const int processors[] = {7, 0x01020304, 0};
    VexMulticastFrame str(processors, 3, Include, 4, 70000, 1500, 48, 2);
    EXPECT_EQ(bytesOf(str), bigEndian({STR, 4, -1, 28, 2, 0, 0, 0, 70000, 1500, 48, Include, 7, 0x01020304, 0}));

    const int missing[] = {3, 1000};
    VexMulticastFrame nak(missing, 2, 6, 2);
    EXPECT_EQ(bytesOf(nak), bigEndian({NAK, 6, -1, 8, 2, 0, 0, 0, 3, 1000}));

    VexMulticastFrame dfr("abcde", 5, 6, 7, 2);
    EXPECT_EQ(bytesOf(dfr), bigEndian({DFR, 6, 7, 5, 2, 0, 0, 0}) + Bytes({'a', 'b', 'c', 'd', 'e'}));

    const VexMulticastNodeId nodes[] = {node("10.1.2.3", "10.1.2.3:4", 11), node("00:11:22:33:44:55", "x", 12)};
    for (VexFrameType type : {CONN, ICONN}) {
        VexMulticastFrame conn(nodes, 2, 3);
        conn.setType(type);
        Bytes expected = bigEndian({type, -1, -1, 608, 3, 0, 0, 0}) + nodeBytes(nodes[0]) + nodeBytes(nodes[1]);
        // Compared before a view is laid over the same vector, since a view works on the caller's
        // bytes.
        ASSERT_EQ(bytesOf(conn), expected);
        EXPECT_EQ(conn.getFrameSize(), 640);
        VexMulticastFrame view(chars(expected), 0, static_cast<int>(expected.size()));
        EXPECT_EQ(view.getFrameSize(), 640);
        VexMulticastNodeId* records;
        int count;
        ASSERT_EQ(view.getCONNInfo(records, count), 1);
        ASSERT_EQ(count, 2);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(std::memcmp(&records[i], &nodes[i], sizeof nodes[i]), 0);
    }
}

TEST(MulticastFrame, EachBuildMatchesItsConstructor) {
    TestKernel kernel;
    const int list[] = {9, 8, 0};
    const VexMulticastNodeId nodes[] = {node("10.0.0.1", "", 1)};
    // One frame with room for 1000 bytes takes build after build. Each must set the size anew, or
    // bytes of a longer frame before it would follow a shorter one.
    VexMulticastFrame built(1000);
    EXPECT_EQ(built.getFrameSize(), 32);

    ASSERT_EQ(built.buildDFR("xyz", 3, 1, 2, 3), 1);
    EXPECT_EQ(bytesOf(built), bytesOf(VexMulticastFrame("xyz", 3, 1, 2, 3)));
    ASSERT_EQ(built.buildSTR(list, 3, Exclude, 1, 2, 3, 4, 5), 1);
    EXPECT_EQ(bytesOf(built), bytesOf(VexMulticastFrame(list, 3, Exclude, 1, 2, 3, 4, 5)));
    ASSERT_EQ(built.buildNAK(list, 2, 1, 5), 1);
    EXPECT_EQ(bytesOf(built), bytesOf(VexMulticastFrame(list, 2, 1, 5)));
    ASSERT_EQ(built.buildCONN(nodes, 1, 5), 1);
    EXPECT_EQ(bytesOf(built), bytesOf(VexMulticastFrame(nodes, 1, 5)));
    // PING and ALIVE are left out here because buildOther keeps what lies in their payload, so
    // they wouldn't match a fresh frame; they are checked further down.
    for (VexFrameType type : {SET, ETR, RDY, ACK, CONND, DISCN, SUS, RES}) {
        ASSERT_EQ(built.buildOther(type, 5, 6, 7), 1);
        EXPECT_EQ(bytesOf(built), bytesOf(VexMulticastFrame(type, 5, 6, 7)));
    }
    VexMulticastFrame copy(1000);
    Bytes received = bytesOf(VexMulticastFrame(list, 3, Include, 1, 2, 3, 4, 5));
    ASSERT_EQ(copy.build(chars(received), static_cast<int>(received.size())), 1);
    EXPECT_EQ(bytesOf(copy), received);

    // buildOther leaves the PING and ALIVE payload words as they were.
    built.buildDFR("\x11\x22\x33\x44\x55\x66\x77\x88", 8, 0, 0, 0);
    ASSERT_EQ(built.buildOther(PING, 5, -1, -1), 1);
    EXPECT_EQ(bytesOf(built), bigEndian({PING, -1, -1, -1, 5, 0, 0, 0, 0x11223344, 0x55667788}));
    ASSERT_EQ(built.buildOther(ALIVE, 5, -1, -1), 1);
    EXPECT_EQ(bytesOf(built), bigEndian({ALIVE, -1, -1, -1, 5, 0, 0, 0, 0x11223344}));
    int a, b;
    // This refused call sets a to -1, so the value found next must come from getALIVEInfo.
    EXPECT_EQ(built.getPINGInfo(a, b), 0);
    EXPECT_EQ(built.getALIVEInfo(a), 1);
    EXPECT_EQ(a, 0x11223344);

    built.clear();
    // clear puts -1 in the first five words and 0 in the other three, but keeps the size of 36, so
    // the ALIVE payload word still shows.
    EXPECT_EQ(bytesOf(built), bigEndian({-1, -1, -1, -1, -1, 0, 0, 0, 0x11223344}));
    // A frame made with its content has no room to rebuild in: clear and both builds leave its
    // bytes alone, and the builds answer 0.
    VexMulticastFrame fixed(ETR, 5, 9, -1);
    Bytes before = bytesOf(fixed);
    fixed.clear();
    EXPECT_EQ(bytesOf(fixed), before);
    EXPECT_EQ(fixed.buildOther(ACK, 1, 1, 1), 0);
    EXPECT_EQ(fixed.build(chars(before), 32), 0);
    EXPECT_EQ(bytesOf(fixed), before);
}

// Every typed accessor on a frame of another type.
void expectAnotherType(VexMulticastFrame& frame) {
    // The outputs start at 7 and the pointers at non-null addresses, so the -1 and null found
    // later can't be what was there at the start.
    int m = 7, f = 7, n = 7, s = 7, l = 7, a = 7, b = 7, count = 7;
    int* list = &m;
    VexMulticastNodeId* nodes = reinterpret_cast<VexMulticastNodeId*>(&m);
    EXPECT_EQ(frame.getSTRInfo(m, f, n, s, list, l), 0);
    EXPECT_EQ(frame.getNAKList(list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(frame.getCONNInfo(nodes, count), 0);
    EXPECT_EQ(nodes, nullptr);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(frame.getPINGInfo(a, b), 0);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(frame.getALIVEInfo(a), 0);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(frame.getData(), nullptr);
    EXPECT_EQ(frame.valid(-1, -1), 0);
}

TEST(MulticastFrame, AccessorsOfAnotherTypeAnswerMinusOneNullOrZero) {
    TestKernel kernel;
    VexMulticastFrame set(SET, 1, 1, 1);
    expectAnotherType(set);
    // An ACK with a message number is valid, and the helper expects valid to be 0, so its
    // accessors are called one by one.
    VexMulticastFrame ack(ACK, 1, 1, 1);
    int* list;
    EXPECT_EQ(ack.getNAKList(list), 0);
    int m, f, n, s, l;
    EXPECT_EQ(ack.getSTRInfo(m, f, n, s, list, l), 0);
    VexMulticastFrame dfr("x", 1, 1, 1, 1);
    EXPECT_NE(dfr.getData(), nullptr);
    EXPECT_EQ(dfr.getPINGInfo(m, f), 0);
    EXPECT_EQ(m, -1);
}

TEST(MulticastFrame, ViewsAreReadAndWrittenInPlace) {
    TestKernel kernel;
    Bytes ping = bigEndian({PING, -1, -1, -1, 5, 0, 0, 0, -1, 0});
    // The second argument 0 lays the frame over the caller's bytes; 1 makes it copy them.
    VexMulticastFrame view(chars(ping), 0, 40);
    view.setPINGInfo(3, 4);
    int a, b;
    ASSERT_EQ(view.getPINGInfo(a, b), 1);
    EXPECT_EQ((std::pair<int, int>(a, b)), (std::pair<int, int>(3, 4)));
    EXPECT_EQ(Bytes(ping.begin() + 32, ping.end()), bigEndian({3, 4}));
    VexMulticastFrame owned(PING, 5, -1, -1);
    // On a frame that built its own PING, setPINGInfo changes nothing: the payload stays -1 and 0.
    owned.setPINGInfo(3, 4);
    owned.getPINGInfo(a, b);
    EXPECT_EQ((std::pair<int, int>(a, b)), (std::pair<int, int>(-1, 0)));
    VexMulticastFrame copied(chars(ping), 1, 40);
    EXPECT_NE(copied.getFrame(), chars(ping));
    copied.setPINGInfo(9, 9);
    EXPECT_EQ(Bytes(ping.begin() + 32, ping.end()), bigEndian({3, 4}));

    Bytes alive = bigEndian({ALIVE, -1, -1, -1, 5, 0, 0, 0, 0});
    VexMulticastFrame aliveView(chars(alive), 0);
    EXPECT_EQ(aliveView.getFrameSize(), 36);
    aliveView.setALIVEInfo(77);
    EXPECT_EQ(aliveView.getALIVEInfo(a), 1);
    EXPECT_EQ(a, 77);
    Bytes etr = bigEndian({ETR, 1, -1, -1, 5, 0, 0, 0});
    VexMulticastFrame etrView(chars(etr), 0);
    EXPECT_EQ(etrView.getFrameSize(), 32);
    etrView.setPINGInfo(1, 2);  // not a PING: nothing past the frame is written
    etrView.setALIVEInfo(1);
    EXPECT_EQ(etr.size(), 32u);

    Bytes nak = bigEndian({NAK, 1, -1, 8, 5, 0, 0, 0, 4, 2});
    VexMulticastFrame nakView(chars(nak), 0);
    int* list;
    ASSERT_EQ(nakView.getNAKList(list), 1);
    // The list is the caller's own memory just past the header, and its entries read as host
    // integers. On a little-endian machine both hold only if the words were turned round in place,
    // so the buffer no longer has its wire form then.
    EXPECT_EQ(list, reinterpret_cast<int*>(nak.data() + 32));
    EXPECT_EQ(list[0], 4);
    EXPECT_EQ(list[1], 2);
}

TEST(MulticastFrame, ValidTable) {
    TestKernel kernel;
    // min and max bound the frame number of a DFR and the list entries of a STR or NAK; for a DFR,
    // -1 at either end switches the check off. The DataSize is still measured against the bytes
    // given.
    struct Case {
        const char* what;
        Bytes bytes;
        int min, max;
        int valid;
    };
    // Compared as unsigned, -5 is 0xFFFFFFFB and lies above 9. The closing 0 of a list is needed
    // but not held to the range: 4, 5, 0 passes with a minimum of 1. An ETR ignores the range, as
    // message number 3 passes with 0 to 1.
    const Case cases[] = {
        {"DFR in range", bigEndian({DFR, 1, 5, 4, 0, 0, 0, 0, 0}), 0, 9, 1},
        {"DFR above max", bigEndian({DFR, 1, 10, 4, 0, 0, 0, 0, 0}), 0, 9, 0},
        {"DFR below min", bigEndian({DFR, 1, 2, 4, 0, 0, 0, 0, 0}), 3, 9, 0},
        {"DFR min -1 skips the range", bigEndian({DFR, 1, 10, 4, 0, 0, 0, 0, 0}), -1, 9, 1},
        {"DFR max -1 skips the range", bigEndian({DFR, 1, 10, 4, 0, 0, 0, 0, 0}), 0, -1, 1},
        {"DFR range compares unsigned", bigEndian({DFR, 1, -5, 4, 0, 0, 0, 0, 0}), 0, 9, 0},
        {"STR list in range", bigEndian({STR, 1, -1, 28, 0, 0, 0, 0, 1, 1, 1, 0, 4, 5, 0}), 1, 5, 1},
        {"STR list out of range", bigEndian({STR, 1, -1, 28, 0, 0, 0, 0, 1, 1, 1, 0, 4, 6, 0}), 1, 5, 0},
        {"STR list without 0", bigEndian({STR, 1, -1, 24, 0, 0, 0, 0, 1, 1, 1, 0, 4, 5}), 1, 5, 0},
        {"STR empty list", bigEndian({STR, 1, -1, 16, 0, 0, 0, 0, 1, 1, 1, 1}), -1, -1, 0},
        {"STR with MsgNo 0", bigEndian({STR, 0, -1, 20, 0, 0, 0, 0, 1, 1, 1, 0, 0}), -1, -1, 0},
        {"ETR", bigEndian({ETR, 3, -1, -1, 0, 0, 0, 0}), 0, 1, 1},
        {"ETR with MsgNo 0", bigEndian({ETR, 0, -1, -1, 0, 0, 0, 0}), -1, -1, 0},
        {"NAK", bigEndian({NAK, 3, -1, 12, 0, 0, 0, 0, 7, 8, 0}), 0, 8, 1},
        {"NAK out of range", bigEndian({NAK, 3, -1, 12, 0, 0, 0, 0, 7, 9, 0}), 0, 8, 0},
        {"NAK without 0", bigEndian({NAK, 3, -1, 8, 0, 0, 0, 0, 7, 8}), -1, -1, 0},
        {"RDY", bigEndian({RDY, 3, -1, -1, 0, 0, 0, 0}), -1, -1, 1},
        {"ACK", bigEndian({ACK, 3, -1, -1, 0, 0, 0, 0}), -1, -1, 1},
        {"PING", bigEndian({PING, -1, -1, -1, 0, 0, 0, 0, -1, 0}), -1, -1, 1},
        {"ALIVE", bigEndian({ALIVE, -1, -1, -1, 0, 0, 0, 0, 0}), -1, -1, 1},
        {"DISCN", bigEndian({DISCN, -1, -1, -1, 0, 0, 0, 0}), -1, -1, 1},
        {"short", Bytes(31, 0), -1, -1, 0},
        {"PING short of its payload", bigEndian({PING, -1, -1, -1, 0, 0, 0, 0, -1}), -1, -1, 0},
        {"DFR claiming more than arrived", bigEndian({DFR, 1, 0, 8, 0, 0, 0, 0, 0}), -1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = c.bytes;
        EXPECT_EQ(VexMulticastFrame(chars(bytes), 0, static_cast<int>(bytes.size())).valid(c.min, c.max), c.valid);
    }
    // These types and stray numbers get 0 from valid although the header is whole and its message
    // and frame numbers are nonzero.
    for (int type : {int(SET), int(CONN), int(CONND), int(SUS), int(RES), int(ICONN), 15, 1000, -1}) {
        SCOPED_TRACE(type);
        Bytes bytes = bigEndian({type, 1, 1, 0, 0, 0, 0, 0});
        EXPECT_EQ(VexMulticastFrame(chars(bytes), 0, 32).valid(-1, -1), 0);
    }
}

TEST(MulticastFrame, PrintStringShowsHeaderAndFirstWords) {
    TestKernel kernel;
    char data[100];
    for (int i = 0; i < 100; ++i)
        data[i] = static_cast<char>(i);
    VexMulticastFrame dfr(data, 100, 1, 2, 3);
    dfr.setKey(-9);
    char text[VexMulticastFrame::printStringSize];
    int length = dfr.getPrintString(text, 0);
    // Of the 100 payload bytes the first 32 are shown, as eight words, and dots stand for the
    // rest.
    EXPECT_EQ(std::string(text),
              "<| DFR | 1 | 2 | 100 | 3 | 0 | 0 | -9 || 00010203 04050607 08090a0b 0c0d0e0f 10111213 14151617 "
              "18191a1b 1c1d1e1f ... |>\n");
    EXPECT_EQ(length, static_cast<int>(std::strlen(text)));

    VexMulticastFrame ack(ACK, 4, 5, 6);
    ack.getPrintString(text, 1);
    char expected[200];
    // With flag 1 a line about the memory comes first. Addresses are cut to 32 bits there, so the
    // expected text must cut them the same way. A maxFrameSize of 0 goes with a frame that can't
    // be rebuilt.
    snprintf(expected, sizeof expected,
             "* frame=%u * data=%u * header=%u * allocated=1 * frameSize=32 * maxFrameSize=0\n"
             "<| ACK | 5 | 6 | -1 | 4 | 0 | 0 | 0 || |>\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(ack.getFrame())),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(ack.getFrame() + 32)),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(ack.getFrame())));
    EXPECT_EQ(std::string(text), expected);

    Bytes odd = bigEndian({77, 0, 0, 8, 0, 0, 0, 0});
    VexMulticastFrame unknown(chars(odd), 0, 32);
    unknown.getPrintString(text, 0);
    // DataSize 8 of a type without a counted payload: the two words lie past
    // the 32 bytes and print as zeros.
    EXPECT_EQ(std::string(text), "<| ??? | 0 | 0 | 8 | 0 | 0 | 0 | 0 || 00000000 00000000 |>\n");
    EXPECT_STREQ(unknown.getPrintString(0), "");
}

// Frames from the network are measured against what arrived.
TEST(MulticastFrame, MalformedFramesAreRefusedOrBounded) {
    TestKernel kernel;
    // A STR claiming 28 bytes of payload of which 8 arrived.
    Bytes str = bigEndian({STR, 1, -1, 28, 0, 0, 0, 0, 1, 1});
    // The header claims 32 + 28 = 60 bytes; the size is held to the 40 that arrived, and the
    // accessors refuse the frame.
    VexMulticastFrame shortStr(chars(str), 0, static_cast<int>(str.size()));
    EXPECT_EQ(shortStr.getFrameSize(), 40);
    expectAnotherType(shortStr);
    // STR with DataSize 8 (below its 16 fixed bytes): the list would start past the frame.
    Bytes smallStr = bigEndian({STR, 1, -1, 8, 0, 0, 0, 0, 1, 1});
    // Here the claim of 40 bytes matches what arrived, so the refusal rests on the 16-byte minimum
    // and not on the length. The view without a length must refuse as well.
    VexMulticastFrame small(chars(smallStr), 0, static_cast<int>(smallStr.size()));
    expectAnotherType(small);
    VexMulticastFrame smallTrusted(chars(smallStr), 0);
    expectAnotherType(smallTrusted);
    // Negative DataSize on each counted type, with and without the length.
    for (int type : {STR, DFR, NAK, CONN, ICONN}) {
        SCOPED_TRACE(type);
        Bytes bytes = bigEndian({type, 1, 0, -8, 0, 0, 0, 0, 5, 6});
        VexMulticastFrame measured(chars(bytes), 0, static_cast<int>(bytes.size()));
        expectAnotherType(measured);
        // With no length to measure by, a negative DataSize counts as no payload, so the size is
        // 32 and not 24.
        VexMulticastFrame trusted(chars(bytes), 0);
        expectAnotherType(trusted);
        EXPECT_EQ(trusted.getFrameSize(), 32);
    }
    // Fewer than 32 bytes: no header to read.
    Bytes tiny = bigEndian({DFR, 1, 0});
    // The size tells how many bytes there are, 12, but the header fields answer -1, since part of
    // the header would lie past the end.
    VexMulticastFrame stub(chars(tiny), 0, 12);
    EXPECT_EQ(stub.getType(), -1);
    EXPECT_EQ(stub.getFrameSize(), 12);
    expectAnotherType(stub);
    char text[VexMulticastFrame::printStringSize];
    stub.getPrintString(text, 0);
    EXPECT_EQ(std::string(text), "<| ??? | -1 | -1 | -1 | -1 | -1 | -1 | -1 || |>\n");
    // A copying view copies at most what arrived.
    Bytes claim = bigEndian({DFR, 1, 0, 4000, 0, 0, 0, 0, 1});
    VexMulticastFrame copied(chars(claim), 1, static_cast<int>(claim.size()));
    EXPECT_EQ(copied.getFrameSize(), 36);
    EXPECT_EQ(bytesOf(copied), claim);
    expectAnotherType(copied);
    // build refuses a negative DataSize other than -1, a short copy and a STR below 16.
    VexMulticastFrame target(100);
    Bytes negative = bigEndian({ETR, 1, -1, -2, 0, 0, 0, 0});
    EXPECT_EQ(target.build(chars(negative), 32), 0);
    Bytes ping = bigEndian({PING, -1, -1, -1, 0, 0, 0, 0, 0});
    EXPECT_EQ(target.build(chars(ping), 36), 0);  // a PING is 40 bytes
    EXPECT_EQ(target.build(chars(smallStr), static_cast<int>(smallStr.size())), 0);
    // After the three refusals the frame is still as it was made: a zeroed header of 32 bytes.
    EXPECT_EQ(bytesOf(target), Bytes(32, 0));
}

TEST(MulticastFrame, BuildsPastTheCapacityWriteNothing) {
    TestKernel kernel;
    // The capacity counts the header, so 40 leaves 8 payload bytes: a DFR of 9 would need 41,
    // three NAK entries 44, one node record 336.
    VexMulticastFrame frame(40);
    const int list[] = {1, 2, 3};
    const VexMulticastNodeId nodes[] = {node("a", "b", 1)};
    char data[9] = {};
    EXPECT_EQ(frame.buildDFR(data, 9, 1, 1, 1), 0);
    EXPECT_EQ(frame.buildDFR(data, -1, 1, 1, 1), 0);
    EXPECT_EQ(frame.buildSTR(list, 1, Include, 1, 1, 1, 1, 1), 0);  // 52 bytes
    EXPECT_EQ(frame.buildNAK(list, 3, 1, 1), 0);
    EXPECT_EQ(frame.buildNAK(list, -1, 1, 1), 0);
    EXPECT_EQ(frame.buildCONN(nodes, 1, 1), 0);
    EXPECT_EQ(frame.buildOther(PING, 1, 1, 1), 1);  // 40 fits
    Bytes ping = bytesOf(frame);
    VexMulticastFrame tight(36);
    EXPECT_EQ(tight.buildOther(PING, 1, 1, 1), 0);
    EXPECT_EQ(tight.build(chars(ping), 40), 0);
    EXPECT_EQ(bytesOf(tight), Bytes(32, 0));
    EXPECT_EQ(frame.buildDFR(data, 8, 1, 1, 1), 1);
    EXPECT_EQ(VexMulticastFrame(31).buildOther(ACK, 1, 1, 1), 0);  // no capacity below a header
}

TEST(MulticastFrame, WithoutMemoryEveryFrameRefuses) {
    TestKernel kernel;
    const int list[] = {1, 0};
    const VexMulticastNodeId nodes[] = {node("a", "b", 1)};
    Bytes received = bigEndian({DFR, 1, 0, 1, 0, 0, 0, 0}) + Bytes{1};
    // Set only once the inputs are ready, so the count at the end covers the frames alone.
    AllocationLimit none(kernel, 0);
    VexMulticastFrame frames[] = {{"x", 1, 1, 1, 1},       {list, 2, Include, 1, 1, 1, 1, 1},
                                  {list, 2, 1, 1},         {nodes, 1, 1},
                                  {PING, 1, 1, 1},         VexMulticastFrame(100),
                                  {chars(received), 1, 33}};
    for (VexMulticastFrame& frame : frames) {
        EXPECT_EQ(frame.getFrame(), nullptr);
        EXPECT_EQ(frame.getFrameSize(), 0);
        EXPECT_EQ(frame.getType(), -1);
        expectAnotherType(frame);
        EXPECT_EQ(frame.buildOther(ACK, 1, 1, 1), 0);
        // With no buffer behind the frame, these two calls have to return without writing.
        frame.clear();
        frame.setKey(1);
    }
    // One refusal a frame: the calls made in the loop don't ask for memory again.
    EXPECT_EQ(none.refused(), 7);
}

}  // namespace

// What the transports hand on: only whole frames.
TEST(MulticastFrame, HoldsWholeFrameTable) {
    // held is the number of bytes said to have arrived, which may be less than the vector holds.
    struct Case {
        Bytes frame;
        int held;
        bool whole;
    };
    Bytes dfr = bigEndian({DFR, 1, 0, 8, 1, 0, 0, 0, 1, 2});
    Bytes str = bigEndian({STR, 1, -1, 16, 1, 0, 0, 0, 100, 1500, 1, Exclude});
    Bytes ping = bigEndian({PING, -1, -1, -1, 1, 0, 0, 0, -1, 0});
    // A DataSize of 0x7FFFFFF0 plus 32 is beyond the int range, so a sum in int would overflow and
    // could pass as small; the answer has to be false all the same.
    const Case cases[] = {
        {dfr, 40, true},
        {dfr, 39, false},                                   // the header claims more than arrived
        {dfr, 31, false},                                   // no header
        {bigEndian({DFR, 1, 0, -1, 1, 0, 0, 0}), 32, false},  // counted type, negative DataSize
        {bigEndian({DFR, 1, 0, 0, 1, 0, 0, 0}), 32, true},    // DataSize 0
        {str, 48, true},
        {bigEndian({STR, 1, -1, 12, 1, 0, 0, 0, 0, 0, 0, 0}), 48, false},  // below the fixed part
        {ping, 40, true},
        {ping, 36, false},
        {bigEndian({ETR, 1, -1, -1, 1, 0, 0, 0}), 32, true},
        {bigEndian({CONN, -1, -1, 0x7FFFFFF0, 1, 0, 0, 0}), 32, false},
    };
    for (const Case& c : cases) {
        Bytes f = c.frame;
        EXPECT_EQ(VexMulticastFrame::holdsWholeFrame(chars(f), c.held), c.whole)
            << "type " << int(f[3]) << " held " << c.held;
    }
    // A null pointer answers false even when a length of 100 comes with it.
    EXPECT_FALSE(VexMulticastFrame::holdsWholeFrame(nullptr, 100));
}
