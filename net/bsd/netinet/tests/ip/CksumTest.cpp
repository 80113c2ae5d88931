// The Internet checksum over chains against a plain byte-pair sum.
#include <arpa/inet.h>
#include <random>
#include <vector>
#include "net/bsd/env/tests/EnvFixture.h"
#include "net/bsd/netinet/in_cksum.h"
#include "net/bsd/sys/mbuf.h"

namespace {

// RFC 1071 the slow way: big-endian pairs, folded, complemented, stored.
int plainSum(const std::vector<u_char>& bytes, size_t from, size_t to) {
    uint32_t sum = 0;
    // Pairing counts from the start offset, so an odd start still opens with a high byte. A last
    // byte without a partner counts as the high half of a pair: 0x12 alone adds 0x1200.
    for (size_t i = from; i < to; i++)
        sum += (i - from) % 2 ? bytes[i] : uint32_t(bytes[i]) << 8;
    // One fold can carry again, hence the loop: 0x1ffff becomes 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    // The result is put in network order because the functions under test return the value as it
    // is stored in a packet.
    return htons(uint16_t(~sum & 0xffff));
}

// Mbuf records (not from the pool) over pieces of one buffer; each piece
// starts at the given misalignment so odd buffer addresses are covered too.
struct Chain {
    std::vector<struct mbuf> records;
    std::vector<std::vector<u_char>> storage;
    Chain(const std::vector<u_char>& bytes, const std::vector<int>& cuts, int misalign) {
        // The records get their final size before any address is taken, since growing the vector
        // later would leave m_next dangling. Copying a Chain would leave the copy's links pointing
        // into the original.
        records.resize(cuts.size() + 1);
        size_t start = 0;
        // Cuts must be ascending offsets within the buffer. Two equal cuts give a record of length
        // 0, which the sum has to step over.
        for (size_t i = 0; i <= cuts.size(); i++) {
            size_t end = i < cuts.size() ? size_t(cuts[i]) : bytes.size();
            storage.emplace_back(end - start + misalign);
            std::copy(bytes.begin() + start, bytes.begin() + end, storage.back().begin() + misalign);
            records[i].m_data = reinterpret_cast<caddr_t>(storage.back().data() + misalign);
            records[i].m_len = int(end - start);
            records[i].m_next = i < cuts.size() ? &records[i + 1] : nullptr;
            start = end;
        }
    }
    struct mbuf* head() { return &records[0]; }
};

class CksumTest : public EnvTest {};

TEST_F(CksumTest, OddLengthsAndSplitsMatchThePlainSum) {
    // The fixed seed repeats the same sequence on each run, so the round number in the trace is
    // enough to find a failure again.
    std::mt19937 random(7);
    for (int round = 0; round < 400; round++) {
        int length = 1 + int(random() % 300);
        std::vector<u_char> bytes(length);
        for (auto& b : bytes)
            b = u_char(random());
        std::vector<int> cuts;
        // A single byte has no inside position to cut at, and length - 1 would make the modulo
        // divide by zero.
        for (int c = 1 + int(random() % 4); c > 0 && length > 1; c--)
            cuts.push_back(1 + int(random() % (length - 1)));
        std::sort(cuts.begin(), cuts.end());
        Chain chain(bytes, cuts, int(random() % 4));
        SCOPED_TRACE(testing::Message() << "length " << length << " round " << round);
        EXPECT_EQ(in_cksum(chain.head(), length), plainSum(bytes, 0, length));
        // The skip may be odd and may end inside any record; pairing then starts at the first byte
        // behind it.
        int skip = int(random() % length);
        EXPECT_EQ(in_cksum_skip(chain.head(), length, skip), plainSum(bytes, skip, length));
        // Leaving up to two bytes unsummed checks that the given length ends the sum, not the end
        // of the chain.
        int part = std::max(1, length - int(random() % 3));
        EXPECT_EQ(in_cksum(chain.head(), part), plainSum(bytes, 0, part));
    }
    // The lengths asked for never exceed the chain, so the out-of-data message must not appear.
    EXPECT_EQ(kernel.printed, "");
}

TEST_F(CksumTest, AllOnesAndZerosFoldAsTheRfcSays) {
    std::vector<u_char> ones(64, 0xff), zeros(7, 0);
    Chain a(ones, {1, 33}, 1), b(zeros, {}, 0);
    EXPECT_EQ(in_cksum(a.head(), 64), 0);
    EXPECT_EQ(in_cksum(b.head(), 7), 0xffff);
}

TEST_F(CksumTest, ShortChainSumsWhatIsThereAndSaysHowMuchIsMissing) {
    std::vector<u_char> bytes = {0x45, 0x00, 0x00, 0x1c, 0x12};
    Chain chain(bytes, {2}, 0);
    // The chain holds 5 bytes and 9 are asked for: the 5 are summed and the other 4 reported.
    EXPECT_EQ(in_cksum(chain.head(), 9), plainSum(bytes, 0, 5));
    EXPECT_EQ(kernel.printed, "in_cksum: out of data by 4\n");
}

TEST_F(CksumTest, PartialAndFinalizeOverOneBuffer) {
    std::vector<u_char> bytes = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                 0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
    uint32_t sum = in_cksum_partial(0, bytes.data(), 12);
    // The unfolded sum can be carried on because the first part has an even length; after an odd
    // one the byte pairs would shift.
    sum = in_cksum_partial(sum, bytes.data() + 12, 8);
    // The RFC 1071 example header sums to 0xb861 (stored big-endian).
    EXPECT_EQ(in_cksum_finalize(sum), htons(0xb861));
    EXPECT_EQ(in_cksum_finalize(sum), plainSum(bytes, 0, 20));
}

}  // namespace
