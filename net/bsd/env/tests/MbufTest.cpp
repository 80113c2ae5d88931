/*
 * Tests the mbuf and cluster pool by comparing real chains with plain byte vectors. The central
 * test applies random operations to a map of live chains and to their expected bytes, and after
 * each step recounts the pool from those chains, so a leak, a double free or a wrong reference
 * count shows up at the step that caused it. The other tests cover fixed sizes and table
 * positions, exhaustion, cluster sharing, and the states that end in a reset request. Those resets
 * arrive as KernelReset exceptions, which resetText turns into text.
 */
#include "net/bsd/env/tests/EnvFixture.h"
#include "net/bsd/sys/vm_zone.h"
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Follows m_next alone, so aux lists do not count as data and an empty mbuf adds nothing.
Bytes chainBytes(const mbuf* m) {
    Bytes out;
    for (; m; m = m->m_next)
        out.insert(out.end(), m->m_data, m->m_data + m->m_len);
    return out;
}

// Takes a plain function pointer, which a lambda converts to only without captures. That is why
// the chains used by its callers are static locals.
std::string resetText(void (*call)()) {
    try {
        call();
    } catch (const KernelReset& reset) {
        return reset.text;
    }
    return "(no reset)";
}

class Mbufs : public EnvTest {
protected:
    // A header chain holding data, in pieces of random size, some in clusters.
    mbuf* build(const Bytes& data, std::mt19937& rng) {
        mbuf* top = m_gethdr(M_DONTWAIT, MT_DATA);
        // The length is set by hand before use, because the loop below tests it to tell whether
        // the header mbuf is still empty.
        top->m_len = 0;
        mbuf* m = top;
        size_t at = 0;
        while (at < data.size()) {
            // The first piece goes into the header mbuf itself and each later piece gets a new
            // mbuf. Empty data yields a lone header of length 0.
            if (m->m_len > 0 || m != top) {
                m->m_next = m_get(M_DONTWAIT, MT_DATA);
                m = m->m_next;
                m->m_len = 0;
            }
            // The packet header takes part of the mbuf's own storage, so MHLEN is smaller than
            // MLEN.
            int room = (m->m_flags & M_PKTHDR) ? MHLEN : MLEN;
            if (rng() % 3 == 0) {
                MCLGET(m, M_DONTWAIT);
                room = MCLBYTES;
            }
            // At least one byte and at most what is left, so the loop makes progress and stops
            // exactly at the end of the data.
            int piece = std::min<int>(1 + rng() % room, data.size() - at);
            memcpy(m->m_data, &data[at], piece);
            m->m_len = piece;
            at += piece;
        }
        top->m_pkthdr.len = data.size();
        return top;
    }

    static Bytes randomBytes(std::mt19937& rng, size_t n) {
        Bytes b(n);
        for (auto& x : b)
            x = rng();
        return b;
    }

    // The pool's counters against the live chains.
    void checkPool(const std::map<mbuf*, Bytes>& live) {
        std::map<int, int> byType;
        std::vector<int> refs(NMBCLUSTERS, 0);
        int used = 0;
        auto count = [&](mbuf* m) {
            ++byType[m->m_type];
            ++used;
            if (m->m_flags & M_EXT)
                ++refs[mtocl(m->m_ext.ext_buf)];
        };
        for (auto& [chain, bytes] : live) {
            ASSERT_EQ(chainBytes(chain), bytes) << "a chain's bytes changed behind its back";
            for (mbuf* m = chain; m; m = m->m_next) {
                count(m);
                // Aux mbufs hang off the header and come from the same pool; without them the sum
                // below would fall short of NMBUFS.
                if ((m->m_flags & M_PKTHDR))
                    for (mbuf* a = m->m_pkthdr.aux; a; a = a->m_next)
                        count(a);
            }
        }
        // An mbuf is either free or part of a live chain. A leaked one makes the sum too small,
        // and one freed while still in a chain makes it too large.
        ASSERT_EQ(int(mb_data.mbtypes[MT_FREE]) + used, NMBUFS);
        for (int type = 1; type < MT_NTYPES; ++type)
            ASSERT_EQ(int(mb_data.mbtypes[type]), byType[type]) << "type " << type;
        int freeClusters = 0;
        for (int i = 0; i < NMBCLUSTERS; ++i) {
            ASSERT_EQ(int(mb_data.mclrefcnt[i]), refs[i]) << "cluster " << i;
            freeClusters += refs[i] == 0;
        }
        ASSERT_EQ(int(mb_data.mbstat.m_clfree), freeClusters);
        int listed = 0;
        // The list is walked as well, since the counter m_clfree could be right while the links
        // are not.
        for (mcluster* p = mb_data.mclfree; p; p = p->mcl_next)
            ++listed;
        ASSERT_EQ(listed, freeClusters);
    }

    // Used to skip operations that may write in place: bytes changed in a shared cluster would
    // also change in the other chain, whose expected bytes the test does not update.
    static bool sharesClusters(const mbuf* m) {
        for (; m; m = m->m_next)
            if ((m->m_flags & M_EXT) && mb_data.mclrefcnt[mtocl(m->m_ext.ext_buf)] > 1)
                return true;
        return false;
    }
};

TEST_F(Mbufs, PoolAfterInit) {
    EXPECT_EQ(mb_data.nmbclusters, 1536);
    EXPECT_EQ(mb_data.nmbufs, 6144);
    EXPECT_EQ(mb_data.mbstat.m_mbufs, 6144u);
    EXPECT_EQ(mb_data.mbstat.m_clusters, 1536u);
    EXPECT_EQ(mb_data.mbstat.m_clfree, 1536u);
    EXPECT_EQ(mb_data.mbtypes[MT_FREE], 6144u);
    // Reads the structure as an array of words, so that the position of each field is checked
    // along with its value.
    auto* words = reinterpret_cast<const u_long*>(&mb_data);
    const u_long sizes[] = {256, 2048, 213, 236, 212};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(words[15 + i], sizes[i]);
    EXPECT_EQ(words[41], 1536u);
    EXPECT_EQ(words[42], 6144u);
    auto* slots = reinterpret_cast<void* const*>(&mb_data);
    EXPECT_EQ(slots[56], reinterpret_cast<void*>(m_get));
    EXPECT_EQ(slots[63], nullptr);
    // Slot 63 must be the one empty entry between 44 and 70.
    for (int slot = 44; slot <= 70; ++slot)
        EXPECT_EQ(slots[slot] == nullptr, slot == 63) << slot;
    // mmbfree is the head of the free list, so this looks at one mbuf as a sample.
    EXPECT_EQ(uintptr_t(mb_data.mmbfree) % MSIZE, 0u) << "mbufs are aligned to their size";
    EXPECT_EQ(m_mballoc(1, M_DONTWAIT), 0) << "the pool never grows";
    EXPECT_EQ(m_clalloc(1, M_DONTWAIT), 0);
}

TEST_F(Mbufs, RandomOperationsKeepBytesAndCounters) {
    // A fixed seed makes each run repeat the same operations, so a reported step can be reached
    // again.
    std::mt19937 rng(20261217);
    std::map<mbuf*, Bytes> live;
    // Needs a non-empty map, as the size is the divisor; the loop therefore builds a chain
    // whenever nothing is live.
    auto pick = [&]() {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        return it;
    };
    for (int step = 0; step < 4000; ++step) {
        int op = live.empty() ? 0 : rng() % 13;
        // Above 60 live chains the step is forced to free one, which bounds how much of the pool
        // the test holds.
        if (live.size() > 60)
            op = 12;
        switch (op) {
        case 0: {
            Bytes data = randomBytes(rng, rng() % 4000);
            live[build(data, rng)] = data;
            break;
        }
        case 1: {  // m_copym
            auto it = pick();
            int L = it->second.size();
            // The offset may equal the length, and the copy may be empty. With L = 100 and off =
            // 30, len is 0 to 70, and M_COPYALL must give 70 bytes.
            int off = rng() % (L + 1);
            bool all = rng() % 3 == 0;
            int len = all ? M_COPYALL : int(rng() % (L - off + 1));
            mbuf* n = m_copym(it->first, off, len, M_DONTWAIT);
            int got = all ? L - off : len;
            if (n == nullptr) {
                ASSERT_EQ(got, 0) << "only an empty copy may be no chain";
                break;
            }
            Bytes want(it->second.begin() + off, it->second.begin() + off + got);
            ASSERT_EQ(chainBytes(n), want);
            // A copy from offset 0 carries the packet header along; one from further in is a bare
            // chain.
            if (off == 0) {
                ASSERT_TRUE(n->m_flags & M_PKTHDR);
                ASSERT_EQ(n->m_pkthdr.len, got);
            } else {
                ASSERT_FALSE(n->m_flags & M_PKTHDR);
                // Give it a header so every live chain has one.
                mbuf* h = m_gethdr(M_DONTWAIT, MT_DATA);
                h->m_len = 0;
                h->m_next = n;
                h->m_pkthdr.len = got;
                n = h;
            }
            live[n] = want;
            break;
        }
        case 2: {  // m_copypacket, m_dup
            auto it = pick();
            // Whether the copy refers to the same clusters or holds its own, bytes and packet
            // length must match the source.
            mbuf* n = rng() % 2 ? m_copypacket(it->first, M_DONTWAIT) : m_dup(it->first, M_DONTWAIT);
            ASSERT_NE(n, nullptr);
            ASSERT_EQ(chainBytes(n), it->second);
            ASSERT_EQ(n->m_pkthdr.len, int(it->second.size()));
            live[n] = it->second;
            break;
        }
        case 3: {  // m_cat
            if (live.size() < 2)
                break;
            auto a = pick(), b = pick();
            // A chain cannot be joined to itself. Targets with shared clusters are left out
            // because appended data could end up in storage another chain also shows.
            if (a == b || sharesClusters(a->first))
                break;
            Bytes joined = a->second;
            joined.insert(joined.end(), b->second.begin(), b->second.end());
            // Saved before the erase, which makes the iterator b unusable; a stays valid, as a map
            // erase affects just the erased element.
            mbuf* tail = b->first;
            live.erase(b);
            m_freem(tail->m_pkthdr.aux);  // a header merged into another chain drops its aux list
            tail->m_pkthdr.aux = nullptr;
            m_cat(a->first, tail);
            // m_cat leaves the packet length to its caller.
            a->first->m_pkthdr.len = joined.size();
            a->second = joined;
            ASSERT_EQ(chainBytes(a->first), joined);
            break;
        }
        case 4: {  // m_adj
            auto it = pick();
            int L = it->second.size();
            // Runs from -(L + 10) to L + 10, so with L = 100 cuts of up to 110 bytes at either end
            // also cover trimming more than there is.
            int n = int(rng() % (2 * L + 21)) - L - 10;
            m_adj(it->first, n);
            Bytes& b = it->second;
            // A positive count trims the front and a negative one the tail; both stop at an empty
            // chain.
            if (n >= 0)
                b.erase(b.begin(), b.begin() + std::min(n, L));
            else
                b.resize(std::max(0, L + n));
            ASSERT_EQ(chainBytes(it->first), b);
            ASSERT_EQ(it->first->m_pkthdr.len, int(b.size()));
            break;
        }
        case 5: {  // m_pullup
            auto it = pick();
            int L = it->second.size();
            int len = 1 + rng() % 260;
            mbuf* m = it->first;
            Bytes b = it->second;
            // Removed from the map before the call, because a failing m_pullup frees the chain and
            // a successful one may return a different first mbuf.
            live.erase(it);
            u_long failures = mb_data.mbstat.m_mpfail;
            mbuf* n = m_pullup(m, len);
            // The request fails when the chain is too short or when it exceeds MHLEN, even if the
            // first mbuf already holds that many bytes in a row. checkPool then confirms the chain
            // was freed.
            if (len > L || len > MHLEN) {
                ASSERT_EQ(n, nullptr) << "len " << len << " of " << L;
                ASSERT_EQ(mb_data.mbstat.m_mpfail, failures + 1);
                break;
            }
            ASSERT_NE(n, nullptr);
            ASSERT_GE(n->m_len, len);
            ASSERT_EQ(chainBytes(n), b);
            live[n] = b;
            break;
        }
        case 6: {  // m_split
            auto it = pick();
            int L = it->second.size();
            // Both ends are included, so either part may be empty; each must still have a header
            // with the right length.
            int len = rng() % (L + 1);
            mbuf* n = m_split(it->first, len, M_DONTWAIT);
            ASSERT_NE(n, nullptr);
            Bytes tail(it->second.begin() + len, it->second.end());
            it->second.resize(len);
            ASSERT_EQ(chainBytes(it->first), it->second);
            ASSERT_EQ(it->first->m_pkthdr.len, len);
            ASSERT_EQ(chainBytes(n), tail);
            ASSERT_EQ(n->m_pkthdr.len, int(tail.size()));
            live[n] = tail;
            break;
        }
        case 7: {  // m_copyback
            auto it = pick();
            // m_copyback writes into the chain's existing storage, so shared clusters are skipped.
            if (sharesClusters(it->first))
                break;
            int L = it->second.size();
            int off = rng() % (L + 300);
            Bytes data = randomBytes(rng, rng() % 600);
            m_copyback(it->first, off, data.size(), reinterpret_cast<caddr_t>(data.data()));
            Bytes& b = it->second;
            // A gap before the new data must read as zeroes. With L = 100, off = 250 and 50 bytes,
            // the chain grows to 300 and bytes 100 to 249 are zero. With no data it still grows to
            // 250.
            if (off + data.size() > b.size())
                b.resize(off + data.size(), 0);
            std::copy(data.begin(), data.end(), b.begin() + off);
            ASSERT_EQ(chainBytes(it->first), b);
            ASSERT_EQ(it->first->m_pkthdr.len, int(b.size()));
            break;
        }
        case 8: {  // M_PREPEND
            auto it = pick();
            int len = rng() % (MHLEN + 1);
            // A copy of the pointer, because the macro assigns the new first mbuf to its argument.
            mbuf* m = it->first;
            M_PREPEND(m, len, M_DONTWAIT);
            ASSERT_NE(m, nullptr);
            // The macro only makes room, so the test fills the new bytes itself, in one piece
            // starting at m_data.
            Bytes head = randomBytes(rng, len);
            if (len)
                memcpy(m->m_data, head.data(), len);
            head.insert(head.end(), it->second.begin(), it->second.end());
            // Erased only after its bytes were appended to head, and before the chain is stored
            // again under what may be a new first mbuf.
            live.erase(it);
            ASSERT_EQ(chainBytes(m), head);
            ASSERT_EQ(m->m_pkthdr.len, int(head.size()));
            live[m] = head;
            break;
        }
        case 9: {  // m_pulldown
            auto it = pick();
            int L = it->second.size();
            // An empty chain has no valid offset, and L is the divisor below.
            if (L == 0 || sharesClusters(it->first))
                break;
            int off = rng() % L;
            // The requested range must end up in a single mbuf, so it is limited to what one
            // cluster holds.
            int len = 1 + rng() % std::min(L - off, MCLBYTES);
            int at = -1;
            bool withOffset = rng() % 2;
            // With an offset pointer the range may start anywhere inside the returned mbuf.
            // Without one it must start at the mbuf's first data byte, hence at = 0 below.
            mbuf* n = m_pulldown(it->first, off, len, withOffset ? &at : nullptr);
            ASSERT_NE(n, nullptr);
            if (!withOffset)
                at = 0;
            ASSERT_LE(at + len, n->m_len);
            const uint8_t* data = reinterpret_cast<const uint8_t*>(n->m_data) + at;
            ASSERT_TRUE(std::equal(data, data + len, it->second.begin() + off)) << "off " << off << " len " << len;
            // Moving bytes between mbufs must leave the chain's content as a whole unchanged.
            ASSERT_EQ(chainBytes(it->first), it->second);
            break;
        }
        case 10: {  // m_devget
            Bytes data = randomBytes(rng, 1 + rng() % 3000);
            mbuf* m = m_devget(reinterpret_cast<char*>(data.data()), data.size(), 0, nullptr, nullptr);
            ASSERT_NE(m, nullptr);
            ASSERT_EQ(chainBytes(m), data);
            ASSERT_EQ(m->m_pkthdr.len, int(data.size()));
            live[m] = data;
            break;
        }
        case 11: {  // aux list
            auto it = pick();
            mbuf* aux = m_aux_add(it->first, 2, int(rng() % 3));
            ASSERT_NE(aux, nullptr);
            // The third key is read back from the int just before the aux mbuf's data, and the
            // lookup must lead to the same mbuf.
            ASSERT_EQ(m_aux_find(it->first, 2, mtod(aux, int*)[-1]), aux);
            // About half the aux mbufs stay attached, so later steps also copy, split and free
            // chains that carry them.
            if (rng() % 2)
                m_aux_delete(it->first, aux);
            break;
        }
        default: {
            auto it = pick();
            m_freem(it->first);
            live.erase(it);
            break;
        }
        }
        // An ASSERT inside checkPool only leaves checkPool, so its failure has to be caught here
        // to stop the loop.
        ASSERT_NO_FATAL_FAILURE(checkPool(live)) << "step " << step << " op " << op;
    }
    for (auto& [chain, bytes] : live)
        m_freem(chain);
    // With no chains left, the whole pool must be free again.
    checkPool({});
}

TEST_F(Mbufs, ExhaustedPoolDropsOrSaysItWouldWait) {
    std::vector<mbuf*> all;
    for (int i = 0; i < NMBUFS; ++i)
        all.push_back(m_get(M_DONTWAIT, MT_DATA));
    ASSERT_NE(all.back(), nullptr);
    u_long drops = mb_data.mbstat.m_drops;
    EXPECT_EQ(m_get(M_DONTWAIT, MT_DATA), nullptr);
    EXPECT_EQ(mb_data.mbstat.m_drops, drops + 1);
    EXPECT_EQ(kernel.printed, "");
    // Even with M_WAIT the call does not block on an empty pool: it prints its messages and
    // returns null.
    EXPECT_EQ(m_get(M_WAIT, MT_DATA), nullptr);
    EXPECT_EQ(kernel.printed, "m_reclaim called\npotatis\n");
    kernel.printed.clear();
    EXPECT_EQ(m_gethdr(M_WAIT, MT_HEADER), nullptr);
    EXPECT_EQ(kernel.printed, "m_reclaim called\npotatis\n");
    // One mbuf goes back first, so the retry inside m_mballoc_wait has something to find.
    m_free(all.back());
    all.pop_back();
    EXPECT_NE(m_mballoc_wait(MGET_C, MT_DATA), nullptr) << "the one more try finds the freed mbuf";
    for (mbuf* m : all)
        m_free(m);
}

TEST_F(Mbufs, ClusterWaitAndExhaustion) {
    std::vector<mbuf*> held;
    for (int i = 0; i < NMBCLUSTERS; ++i) {
        mbuf* m = m_get(M_DONTWAIT, MT_DATA);
        MCLGET(m, M_DONTWAIT);
        ASSERT_TRUE(m->m_flags & M_EXT);
        held.push_back(m);
    }
    mbuf* m = m_get(M_DONTWAIT, MT_DATA);
    MCLGET(m, M_DONTWAIT);
    // MCLGET has no result; failure shows by the missing M_EXT flag, and the mbuf stays usable
    // without a cluster.
    EXPECT_FALSE(m->m_flags & M_EXT);
    EXPECT_EQ(kernel.printed, "");
    MCLGET(m, M_WAIT);
    EXPECT_FALSE(m->m_flags & M_EXT);
    EXPECT_EQ(kernel.printed, "Gurk\n");
    m_free(held.back());
    held.pop_back();
    caddr_t cluster = m_clalloc_wait();
    ASSERT_NE(cluster, nullptr);
    EXPECT_EQ(mb_data.mclrefcnt[mtocl(cluster)], 1);
    // m_clalloc_wait returns a bare cluster with one reference. Attaching it by hand lets m_free
    // give it back, as the final count of 1536 confirms.
    m->m_ext.ext_buf = cluster;
    m->m_ext.ext_free = nullptr;
    m->m_flags |= M_EXT;
    held.push_back(m);
    for (mbuf* h : held)
        m_free(h);
    EXPECT_EQ(mb_data.mbstat.m_clfree, 1536u);
}

TEST_F(Mbufs, SharedClusterReturnsWithItsLastChain) {
    mbuf* m = m_gethdr(M_DONTWAIT, MT_DATA);
    MCLGET(m, M_DONTWAIT);
    m->m_len = m->m_pkthdr.len = 1000;
    // Read while m already holds its cluster, so the last release must bring the count to one more
    // than this.
    u_long free = mb_data.mbstat.m_clfree;
    mbuf* copy = m_copypacket(m, M_DONTWAIT);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->m_ext.ext_buf, m->m_ext.ext_buf);
    EXPECT_EQ(mb_data.mclrefcnt[mtocl(m->m_ext.ext_buf)], 2);
    // Drops the count from 2 to 1, so the cluster must not reach the free list yet.
    m_freem(m);
    EXPECT_EQ(mb_data.mbstat.m_clfree, free);
    m_freem(copy);
    EXPECT_EQ(mb_data.mbstat.m_clfree, free + 1);
}

TEST_F(Mbufs, PullupBeyondTheHeaderAreaFailsAndFreesTheChain) {
    mbuf* m = m_gethdr(M_DONTWAIT, MT_DATA);
    MCLGET(m, M_DONTWAIT);
    m->m_len = m->m_pkthdr.len = 500;
    // One byte more than MHLEN. The 500 bytes are already in one piece in the cluster, yet the
    // call must refuse and free everything.
    EXPECT_EQ(m_pullup(m, 213), nullptr);
    EXPECT_EQ(mb_data.mbstat.m_mpfail, 1u);
    EXPECT_EQ(mb_data.mbtypes[MT_FREE], 6144u);
    EXPECT_EQ(mb_data.mbstat.m_clfree, 1536u);
}

TEST_F(Mbufs, GetclrZeroesAndPrependAligns) {
    mbuf* m = m_get(M_DONTWAIT, MT_DATA);
    // Puts an mbuf with non-zero bytes back into the pool, so that m_getclr cannot rely on memory
    // being zero from the start.
    memset(m->m_dat, 0xAA, MLEN);
    m_free(m);
    m = m_getclr(M_DONTWAIT, MT_DATA);
    for (int i = 0; i < MLEN; ++i)
        ASSERT_EQ(m->m_dat[i], 0);
    m_free(m);

    mbuf* h = m_gethdr(M_DONTWAIT, MT_HEADER);
    h->m_len = h->m_pkthdr.len = 10;
    mbuf* p = m_prepend(h, 14, M_DONTWAIT);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->m_flags & M_PKTHDR);
    // The packet header moves to the new first mbuf; a chain has it in its first mbuf alone.
    EXPECT_FALSE(h->m_flags & M_PKTHDR);
    // The 14 bytes go near the end of the storage, rounded down to a multiple of 4: with MHLEN
    // 212, 198 becomes 196. This leaves room in front for further headers.
    EXPECT_EQ(p->m_data, p->m_pktdat + ((MHLEN - 14) & ~3));
    EXPECT_EQ(p->m_len, 14);
    m_freem(p);

    EXPECT_EQ(kernel.printed, "");
}

TEST_F(Mbufs, ImpossibleStatesResetTheBoard) {
    struct Case {
        void (*call)();
        const char* text;
    };
    // Static so that the lambdas in the table can reach it without a capture.
    static mbuf* chain;
    chain = m_get(M_DONTWAIT, MT_DATA);
    chain->m_len = 10;
    // The chain holds 10 bytes, so offset 11 is one past its end, and offset 5 with length 6 asks
    // for one byte too many. It has no packet header, which m_dup requires.
    const Case cases[] = {
        {[] { m_copym(chain, -1, 5, M_DONTWAIT); }, "m_copym, negative off -1"},
        {[] { m_copym(chain, 0, -2, M_DONTWAIT); }, "m_copym, negative len -2"},
        {[] { m_copym(chain, 11, 5, M_DONTWAIT); }, "m_copym, offset > size of mbuf chain"},
        {[] { m_copym(chain, 5, 6, M_DONTWAIT); }, "m_copym, length > size of mbuf chain"},
        {[] { char b[20]; m_copydata(chain, -3, 1, b); }, "m_copydata, negative off -3"},
        {[] { char b[20]; m_copydata(chain, 0, -4, b); }, "m_copydata, negative len -4"},
        {[] { char b[20]; m_copydata(chain, 11, 1, b); }, "m_copydata, offset > size of mbuf chain"},
        {[] { char b[20]; m_copydata(chain, 5, 6, b); }, "m_copydata, length > size of mbuf chain"},
        {[] { m_dup(chain, M_DONTWAIT); }, "m_dup: !PKTHDR"},
        {[] { m_mballoc_wait(3, MT_DATA); }, "m_mballoc_wait: invalid caller (3)"},
        {[] { m_pulldown(nullptr, 0, 1, nullptr); }, "m == NULL in m_pulldown()"},
        {[] { _zget(nullptr); }, "zget: null zone"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resetText(c.call), c.text);
    kernel.printed.clear();

    static mbuf* bogus;
    // The header claims 40 bytes but the chain holds 4, so the copy runs out of mbufs before the
    // length is used up.
    bogus = m_gethdr(M_DONTWAIT, MT_DATA);
    bogus->m_len = 4;
    bogus->m_pkthdr.len = 40;
    EXPECT_EQ(resetText([] { m_dup(bogus, M_DONTWAIT); }), "m_dup: bogus m_pkthdr.len");

    m_free(chain);
    // chain still points at the mbuf just returned, which makes this the second free.
    EXPECT_EQ(resetText([] { m_free(chain); }), "freeing free mbuf");

    static mbuf* clustered;
    clustered = m_get(M_DONTWAIT, MT_DATA);
    MCLGET(clustered, M_DONTWAIT);
    // Forces the count to 0 while the mbuf still refers to the cluster, so the free meets a
    // cluster already marked as free.
    mb_data.mclrefcnt[mtocl(clustered->m_ext.ext_buf)] = 0;
    EXPECT_EQ(resetText([] { m_free(clustered); }), "freeing free cluster");
}

TEST_F(Mbufs, MbinitWithoutMemoryResetsTheBoard) {
    // The fixture has initialised the pool already; this second mbinit finds an allocator that
    // fails each request.
    kernel.table.alloc = [](unsigned, void*) -> void* { return nullptr; };
    EXPECT_EQ(resetText([] { mbinit(); }), "mbinit");
}

TEST_F(Mbufs, PrintListsTheChain) {
    mbuf* m = m_get(M_DONTWAIT, MT_DATA);
    m->m_len = 3;
    m_print(m);
    char expected[64];
    // The expected line is the mbuf's address, its length and its data pointer; the closing dash
    // stands where the chain ends.
    snprintf(expected, sizeof expected, "%p %d,%p,-\n", static_cast<void*>(m), 3, static_cast<void*>(m->m_data));
    EXPECT_EQ(kernel.printed, expected);
    m_free(m);
}

}  // namespace
