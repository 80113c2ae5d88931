// Reassembly on the real mbuf pool: the size rules, overlaps, the record
// limit, expiry, the length limit and whole datagrams from shuffled trains.
#include <arpa/inet.h>
#include <algorithm>
#include <random>
#include <vector>
#include "net/bsd/env/tests/EnvFixture.h"
#include "net/bsd/netinet/ip_reass.h"
#include "net/bsd/netinet/ipstat.h"
#include "net/bsd/sys/mbuf.h"

namespace {

struct Fragment {
    u_short id;
    int offset;  // bytes, a multiple of 8 unless a test says otherwise
    bool more;
    std::vector<u_char> data;
};

class ReassTest : public EnvTest {
protected:
    void SetUp() override {
        EnvTest::SetUp();
        ipstat = {};
        ip_reass_init();
    }
    void TearDown() override {
        ip_reass_drain();
        EnvTest::TearDown();
    }

    // A received fragment as ip_input hands it over: the header in the first
    // mbuf, total length and offset field in host order.
    static struct mbuf* received(const Fragment& f, uint32_t src = 0x0a090001) {
        std::vector<u_char> bytes(20 + f.data.size());
        struct ip ip = {};
        ip.ip_vhl = IP_VHL_BORING;
        ip.ip_len = u_short(bytes.size());
        ip.ip_id = htons(f.id);
        ip.ip_off = u_short((f.offset >> 3) | (f.more ? IP_MF : 0));
        ip.ip_ttl = 64;
        ip.ip_p = 17;
        ip.ip_src = htonl(src);
        ip.ip_dst = htonl(0x0a090002);
        memcpy(bytes.data(), &ip, 20);
        std::copy(f.data.begin(), f.data.end(), bytes.begin() + 20);
        return m_devget(reinterpret_cast<char*>(bytes.data()), int(bytes.size()), 0, nullptr, nullptr);
    }

    static struct mbuf* input(const Fragment& f, uint32_t src = 0x0a090001) {
        struct mbuf* m = received(f, src);
        return ip_reass_input(m, mtod(m, struct ip*), 20);
    }

    // The data behind the header of a reassembled datagram.
    static std::vector<u_char> dataOf(struct mbuf* m) {
        std::vector<u_char> bytes(m->m_pkthdr.len);
        m_copydata(m, 0, m->m_pkthdr.len, reinterpret_cast<caddr_t>(bytes.data()));
        return {bytes.begin() + 20, bytes.end()};
    }
};

std::vector<u_char> filled(int length, u_char value) { return std::vector<u_char>(length, value); }

TEST_F(ReassTest, FragmentsWithMoreToFollowCarryWholeEightByteUnits) {
    struct Case {
        int length;
        bool queued;
    } cases[] = {{12, false}, {0, false}, {16, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ipstat = {};
        EXPECT_EQ(input({7, 0, true, filled(c.length, 1)}), nullptr);
        EXPECT_EQ(nipq, c.queued ? 1 : 0);
        EXPECT_EQ(ipstat.ips_toosmall, c.queued ? 0u : 1u);
        EXPECT_EQ(ipstat.ips_fragments, c.queued ? 1u : 0u);
        ip_reass_drain();
    }
}

TEST_F(ReassTest, OverlapsKeepEarlierDataInFrontAndNewDataBehind) {
    // The tail first: the head arriving later overlaps it and wins there.
    ASSERT_EQ(input({9, 8, false, filled(24, 'b')}), nullptr);
    struct mbuf* m = input({9, 0, true, filled(16, 'a')});
    ASSERT_NE(m, nullptr);
    std::vector<u_char> expected = filled(16, 'a');
    expected.resize(32, 'b');
    EXPECT_EQ(dataOf(m), expected);
    EXPECT_EQ(mtod(m, struct ip*)->ip_len, 32);
    m_freem(m);

    // The head first: the tail is trimmed in front by what is already there,
    // and a fragment wholly covered is dropped.
    ASSERT_EQ(input({10, 0, true, filled(16, 'a')}), nullptr);
    ASSERT_EQ(input({10, 0, true, filled(8, 'c')}), nullptr);
    EXPECT_EQ(ipstat.ips_fragdropped, 1u);
    m = input({10, 8, false, filled(24, 'b')});
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(dataOf(m), expected);
    EXPECT_EQ(ipstat.ips_reassembled, 2u);
    EXPECT_EQ(nipq, 0);
    m_freem(m);
}

TEST_F(ReassTest, ShuffledDuplicatedTrainsComeOutWhole) {
    std::mt19937 random(25);
    for (int round = 0; round < 40; round++) {
        int length = 9 + int(random() % 9000);
        std::vector<u_char> data(length);
        for (auto& b : data)
            b = u_char(random());
        std::vector<Fragment> train;
        for (int offset = 0; offset < length;) {
            int size = std::min(length - offset, 8 * (1 + int(random() % 185)));
            if (size == length)
                size = 8;  // a train, not a whole datagram
            train.push_back({u_short(round), offset, offset + size < length,
                             {data.begin() + offset, data.begin() + offset + size}});
            offset += size;
        }
        train.push_back(train[random() % train.size()]);
        std::shuffle(train.begin(), train.end(), random);
        struct mbuf* whole = nullptr;
        for (const Fragment& f : train) {
            struct mbuf* m = input(f);
            if (m) {
                ASSERT_EQ(whole, nullptr) << "completed twice";
                whole = m;
            }
        }
        SCOPED_TRACE(round);
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(dataOf(whole), data);
        m_freem(whole);
        ip_reass_drain();
    }
}

// The bucket as the stack computes it, for a source 10.9.0.1.
int bucketOfId(u_short id) {
    u_short wire = htons(id);
    const u_char* i = reinterpret_cast<const u_char*>(&wire);
    return (((0x0a & 0x0f) | ((0x09 & 0x0f) << 4)) ^ (i[0] | i[1] << 8)) & 63;
}

TEST_F(ReassTest, The385thDatagramEvictsTheLastRecordOfItsBucket) {
    ASSERT_EQ(maxnipq, 384);
    // Byte-swapped counters spread the identifications over every bucket.
    auto idOf = [](int n) { return u_short((n << 8) | (n >> 8)); };
    for (int n = 0; n < 384; n++)
        ASSERT_EQ(input({idOf(n), 0, true, filled(8, 0)}), nullptr);
    ASSERT_EQ(nipq, 384);
    u_short newcomer = idOf(999);
    int bucket = bucketOfId(newcomer);
    std::vector<int> expected = {newcomer};  // newest first: records go in at the head
    for (int n = 383; n >= 0; n--)
        if (bucketOfId(idOf(n)) == bucket)
            expected.push_back(idOf(n));
    ASSERT_GT(expected.size(), 2u);
    expected.pop_back();  // the oldest goes

    ASSERT_EQ(input({newcomer, 0, true, filled(8, 0)}), nullptr);
    EXPECT_EQ(nipq, 384);
    std::vector<int> left;
    for (struct ipq* fp = ipq[bucket].next; fp != &ipq[bucket]; fp = fp->next)
        left.push_back(ntohs(fp->ipq_id));
    EXPECT_EQ(left, expected);
}

TEST_F(ReassTest, IncompleteTrainsExpireAfterSixtySlowTicks) {
    ASSERT_EQ(input({3, 0, true, filled(16, 0)}), nullptr);
    ASSERT_EQ(input({4, 16, false, filled(16, 0)}), nullptr);
    for (int tick = 1; tick < IPFRAGTTL; tick++)
        ip_reass_slowtimo();
    EXPECT_EQ(nipq, 2);
    ip_reass_slowtimo();
    EXPECT_EQ(nipq, 0);
    EXPECT_EQ(ipstat.ips_fragtimeout, 2u);
}

TEST_F(ReassTest, DatagramsAbove65535BytesAreDropped) {
    ASSERT_EQ(input({5, 0, true, filled(65512, 1)}), nullptr);
    EXPECT_EQ(input({5, 65512, false, filled(4, 1)}), nullptr);  // 65536 with the header
    EXPECT_EQ(ipstat.ips_toolong, 1u);
    EXPECT_EQ(nipq, 0);
    ASSERT_EQ(input({6, 0, true, filled(65512, 1)}), nullptr);
    struct mbuf* m = input({6, 65512, false, filled(3, 1)});  // 65535 exactly
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_pkthdr.len, 65535);
    m_freem(m);
}

TEST_F(ReassTest, DrainFreesEveryRecordAndPoolComesBack) {
    u_long freeBefore = mb->mbtypes[MT_FREE];
    for (int id = 0; id < 10; id++)
        ASSERT_EQ(input({u_short(id), 8, true, filled(8, 0)}), nullptr);
    ip_reass_drain();
    EXPECT_EQ(nipq, 0);
    EXPECT_EQ(ipstat.ips_fragdropped, 10u);
    EXPECT_EQ(mb->mbtypes[MT_FREE], freeBefore);
}

}  // namespace
