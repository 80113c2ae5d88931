// The radix tree over internet socket addresses (offset 4 bytes), against a
// model of prefixes: longest-prefix match, exact lookup, walks and the tree's
// structure after every step.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>
#include "net/bsd/env/tests/EnvFixture.h"
#include "net/bsd/sys/domain.h"
#include "net/bsd/sys/radix.h"
#include "net/bsd/socket/sol.h"

// Runs the radix tree next to a plain map of prefixes and requires the two to agree. add and
// remove change both sides: the caller supplies two nodes, a key and a mask, the tree links them
// in, and the routes map owns that storage for as long as the tree may point at it. match asks the
// tree, modelMatch scans the map, and checkTree compares the structure and the walk with the map.
// The tests with odd masks call the tree directly, because the map describes contiguous prefixes
// alone, and count kernel allocations to find annotations that were not given back.
extern const struct sol* _sol_table;

namespace {
constexpr int kHost = 32;

// A route's storage: the two nodes first, then its key and mask.
struct Route {
    // Must stay first: the tree hands back a pointer to the first node, and the tests cast it to
    // the Route around it.
    struct radix_node nodes[2];
    // The tree keeps a pointer to this key, so the route must not move or be freed while it is
    // entered.
    uint8_t key[16];
    uint8_t mask[16];
    uint32_t addr;
    int prefix;
};

// Prefix 0 has its own case because shifting a 32-bit value by 32 is undefined. For 20 the shift
// is 12 and the mask 0xfffff000.
uint32_t maskOf(int prefix) { return prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix); }

// Builds a 16-byte internet socket address: length, family, two port bytes, then the address from
// byte 4 with its high byte first. That order makes a bytewise comparison of keys agree with the
// numeric order checkTree expects.
void sockaddrOf(uint8_t* sa, uint32_t addr) {
    memset(sa, 0, 16);
    sa[0] = 16;
    sa[1] = 2;
    for (int i = 0; i < 4; ++i)
        sa[4 + i] = uint8_t(addr >> (24 - 8 * i));
}

// Counts the one bits of a leaf's mask, which gives the prefix length for contiguous masks. Stored
// masks may be shorter than 8 bytes, so bytes past the length in byte 0 count as zero: a /16 mask
// of length 6 supplies 255 and 255, and the other two become 0.
int prefixOf(struct radix_node* leaf) {
    if (leaf->rn_mask == nullptr)
        return kHost;
    int len = uint8_t(leaf->rn_mask[0]);
    uint32_t m = 0;
    for (int i = 0; i < 4; ++i)
        m = m << 8 | (4 + i < len ? uint8_t(leaf->rn_mask[4 + i]) : 0);
    return __builtin_popcount(m);
}

uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (a & 0xff) << 24 | (b & 0xff) << 16 | (c & 0xff) << 8 | (d & 0xff);
}

class RadixTest : public EnvTest {
protected:
    void SetUp() override {
        EnvTest::SetUp();
        domain.dom_maxrtkey = 16;
        domainList = &domain;
        solTable.domains = &domainList;
        // Has to be in place before rn_init, which takes the longest key length, 16 here, from the
        // domains in this table.
        _sol_table = &solTable;
        rn_reset();
        rn_init();
        ASSERT_NE(mask_rnhead, nullptr);
        // The offset is in bits: 32 skips the length, family and port bytes, so branching starts
        // at the address.
        ASSERT_EQ(_rn_inithead(reinterpret_cast<void**>(&head), 32), 1);
    }
    void TearDown() override {
        _sol_table = nullptr;
        EnvTest::TearDown();
    }

    using Key = std::pair<uint32_t, int>;  // address, prefix (32: host)

    struct radix_node* add(uint32_t addr, int prefix) {
        auto r = std::make_unique<Route>();
        memset(r->nodes, 0xA5, sizeof(r->nodes));  // callers' storage is not zeroed
        // The address is cut to its prefix so that the map's key equals the stored key; remove
        // expects an address already cut.
        r->addr = addr & maskOf(prefix);
        r->prefix = prefix;
        sockaddrOf(r->key, r->addr);
        sockaddrOf(r->mask, maskOf(prefix));
        r->mask[1] = 0;
        struct radix_node* leaf =
            _rn_addroute(r->key, prefix == kHost ? nullptr : r->mask, head, r->nodes);
        // A refused route is freed on return, so the tree must not have kept a pointer to it.
        if (leaf) {
            EXPECT_EQ(leaf, r->nodes);
            routes[{r->addr, prefix}] = std::move(r);
        }
        return leaf;
    }

    struct radix_node* remove(uint32_t addr, int prefix) {
        uint8_t key[16], mask[16];
        sockaddrOf(key, addr);
        // The family byte stays set here although add clears it, and the route must still be
        // found: mask bytes before the offset do not count.
        sockaddrOf(mask, maskOf(prefix));
        struct radix_node* leaf = rn_delete(key, prefix == kHost ? nullptr : mask, head);
        if (leaf) {
            auto it = routes.find({addr, prefix});
            EXPECT_NE(it, routes.end());
            EXPECT_EQ(leaf, it->second->nodes) << "the caller gets its own two nodes back";
            EXPECT_EQ(leaf[0].rn_flags & RNF_ACTIVE, 0);
            EXPECT_EQ(leaf[1].rn_flags & RNF_ACTIVE, 0);
            // Kept until the fixture goes away, so a later route cannot get the same node
            // addresses and a comparison of pointers stays unambiguous.
            retired.push_back(std::move(it->second));
            routes.erase(it);
        }
        return leaf;
    }

    struct radix_node* match(uint32_t addr) {
        uint8_t key[16];
        sockaddrOf(key, addr);
        return _rn_match(key, head);
    }

    // The model's longest covering prefix, or none.
    const Route* modelMatch(uint32_t addr) const {
        const Route* best = nullptr;
        for (auto& [k, r] : routes)
            if ((addr & maskOf(k.second)) == k.first && (!best || k.second > best->prefix))
                best = r.get();
        return best;
    }

    static int collect(struct radix_node* rn, void* w) {
        static_cast<std::vector<struct radix_node*>*>(w)->push_back(rn);
        return 0;
    }
    std::vector<struct radix_node*> walk() {
        std::vector<struct radix_node*> seen;
        EXPECT_EQ(rn_walktree(head, collect, &seen), 0);
        return seen;
    }

    // Parent links, bit order, key order of the walk and most specific first in chains.
    void checkTree() {
        std::set<struct radix_node*> leaves;
        checkSubtree(head->rnh_treetop, -1, leaves);
        auto seen = walk();
        // The tree's own end nodes are leaves too but are not routes, so the walk must leave them
        // out.
        ASSERT_EQ(seen.size(), routes.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            auto* r = reinterpret_cast<Route*>(seen[i]);
            ASSERT_TRUE(routes.count({r->addr, r->prefix}));
            ASSERT_TRUE(leaves.count(seen[i])) << "walked leaf outside the tree";
            if (i > 0) {
                auto* q = reinterpret_cast<Route*>(seen[i - 1]);
                ASSERT_TRUE(q->addr < r->addr || (q->addr == r->addr && q->prefix > r->prefix))
                    << "walk order at " << i;
            }
        }
    }
    void checkSubtree(struct radix_node* x, int parentBit, std::set<struct radix_node*>& leaves) {
        ASSERT_NE(x->rn_flags & RNF_ACTIVE, 0);
        if (x->rn_bit < 0) {
            // A negative bit number marks a leaf. Routes with the same key hang from it in a
            // chain, where the parent of a later member is the member before it rather than an
            // inner node.
            for (struct radix_node* d = x; d; d = d->rn_dupedkey) {
                if (d != x) {
                    ASSERT_EQ(d->rn_parent->rn_dupedkey, d) << "chain back link";
                }
                leaves.insert(d);
            }
            return;
        }
        ASSERT_GT(x->rn_bit, parentBit);
        ASSERT_EQ(x->rn_left->rn_parent, x);
        ASSERT_EQ(x->rn_right->rn_parent, x);
        checkSubtree(x->rn_left, x->rn_bit, leaves);
        checkSubtree(x->rn_right, x->rn_bit, leaves);
    }

    struct domain domain {};
    struct domain* domainList = nullptr;
    struct sol solTable {};
    struct radix_node_head* head = nullptr;
    std::map<Key, std::unique_ptr<Route>> routes;
    std::vector<std::unique_ptr<Route>> retired;
};

TEST_F(RadixTest, MostSpecificRouteWinsWithAndWithoutDefault) {
    ASSERT_NE(add(ip(10, 0, 0, 0), 8), nullptr);
    ASSERT_NE(add(ip(10, 1, 0, 0), 16), nullptr);
    ASSERT_NE(add(ip(10, 1, 2, 3), kHost), nullptr);
    struct {
        uint32_t probe;
        int prefix;  // -1: none
    } const cases[] = {{ip(10, 1, 2, 3), kHost}, {ip(10, 1, 9, 9), 16}, {ip(10, 9, 9, 9), 8}, {ip(11, 0, 0, 1), -1}};
    for (auto& c : cases) {
        struct radix_node* leaf = match(c.probe);
        if (c.prefix < 0) {
            EXPECT_EQ(leaf, nullptr);
        } else {
            ASSERT_NE(leaf, nullptr);
            EXPECT_EQ(prefixOf(leaf), c.prefix);
        }
    }
    ASSERT_NE(add(0, 0), nullptr);
    ASSERT_NE(match(ip(11, 0, 0, 1)), nullptr);
    EXPECT_EQ(prefixOf(match(ip(11, 0, 0, 1))), 0);
    EXPECT_EQ(prefixOf(match(ip(10, 9, 9, 9))), 8);
    EXPECT_EQ(prefixOf(match(0)), 0) << "the default route, never the end node";
    checkTree();
}

TEST_F(RadixTest, SameKeyAndMaskTwiceIsRefused) {
    ASSERT_NE(add(ip(10, 1, 0, 0), 16), nullptr);
    EXPECT_EQ(add(ip(10, 1, 0, 0), 16), nullptr);
    ASSERT_NE(add(ip(10, 1, 2, 3), kHost), nullptr);
    EXPECT_EQ(add(ip(10, 1, 2, 3), kHost), nullptr);
    checkTree();
}

TEST_F(RadixTest, SameKeyChainsMostSpecificFirst) {
    ASSERT_NE(add(ip(10, 1, 0, 0), 16), nullptr);
    ASSERT_NE(add(ip(10, 1, 0, 0), 24), nullptr);
    ASSERT_NE(add(ip(10, 1, 0, 0), 20), nullptr);
    ASSERT_NE(add(ip(10, 1, 0, 0), kHost), nullptr);
    // Entered as 16, 24, 20, host and walked as host, 24, 20, 16, so the chain is sorted on entry.
    auto seen = walk();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(prefixOf(seen[0]), kHost);
    EXPECT_EQ(prefixOf(seen[1]), 24);
    EXPECT_EQ(prefixOf(seen[2]), 20);
    EXPECT_EQ(prefixOf(seen[3]), 16);
    EXPECT_EQ(prefixOf(match(ip(10, 1, 0, 7))), 24);
    // The third byte decides: 9 is below 16 and lies in the /20, 99 does not and falls through to
    // the /16.
    EXPECT_EQ(prefixOf(match(ip(10, 1, 9, 7))), 20);
    EXPECT_EQ(prefixOf(match(ip(10, 1, 99, 7))), 16);
    uint8_t key[16], mask[16];
    sockaddrOf(key, ip(10, 1, 0, 0));
    sockaddrOf(mask, maskOf(20));
    struct radix_node* exact = rn_lookup(key, mask, head);
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(prefixOf(exact), 20);
    // The lookup is exact. The key is there, but not with a /12 mask, and a longer one is not
    // offered instead.
    sockaddrOf(mask, maskOf(12));
    EXPECT_EQ(rn_lookup(key, mask, head), nullptr);
    checkTree();
}

TEST_F(RadixTest, EqualMasksAreOneObject) {
    uint8_t longMask[16] = {16, 0, 0, 0, 255, 255, 0, 0};
    uint8_t shortMask[6] = {6, 0, 0, 0, 255, 255};
    // Trailing zero bytes do not count, so both arrays give the same mask even though their length
    // bytes differ.
    struct radix_node* a = rn_addmask(longMask, 0, 4);
    struct radix_node* b = rn_addmask(shortMask, 0, 4);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // A mask leaf stores -1 minus the position of its first zero bit: 32 skipped bits plus 16 ones
    // make 48.
    EXPECT_EQ(a->rn_bit, -1 - 48);
    EXPECT_NE(a->rn_flags & RNF_NORMAL, 0);
    uint8_t oddMask[8] = {8, 0, 0, 0, 255, 0x0f};
    struct radix_node* odd = rn_addmask(oddMask, 0, 4);
    ASSERT_NE(odd, nullptr);
    // 255 then 0x0f has zeros between its ones, so it is not marked as a contiguous mask.
    EXPECT_EQ(odd->rn_flags & RNF_NORMAL, 0);
    uint8_t zero[8] = {8};
    EXPECT_EQ(rn_addmask(zero, 0, 4), mask_rnhead->rnh_nodes) << "the empty mask";
    uint8_t unseen[8] = {8, 0, 0, 0, 255, 255, 255};
    EXPECT_EQ(rn_addmask(unseen, 1, 4), nullptr) << "searching only enters nothing";
}

TEST_F(RadixTest, MaskLengthByteBeyondTheKeyIsBounded) {
    std::vector<uint8_t> outside(256, 0xff);  // length byte 255, all ones
    // The length byte claims 255 bytes, but the longest key is 16, so the mask is cut to that; the
    // search below must cut the same way to find the entry.
    struct radix_node* x = rn_addmask(outside.data(), 0, 4);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(uint8_t(x->rn_key[0]), 16) << "interned as a max_keylen mask";
    EXPECT_EQ(rn_addmask(outside.data(), 1, 4), x);
}

TEST_F(RadixTest, RefinesIsStrictSpecificity) {
    uint8_t m24[8] = {8, 0, 0, 0, 255, 255, 255}, m16[8] = {8, 0, 0, 0, 255, 255};
    // 255.0.255 has a hole, and 255.255.255 has all its ones and more, so m24 refines other but
    // not the other way round. A mask does not refine itself.
    uint8_t other[8] = {8, 0, 0, 0, 255, 0, 255};
    EXPECT_TRUE(rn_refines(m24, m16));
    EXPECT_FALSE(rn_refines(m16, m24));
    EXPECT_FALSE(rn_refines(m16, m16));
    EXPECT_FALSE(rn_refines(other, m24));
    EXPECT_TRUE(rn_refines(m24, other));
}

// Random prefixes (nested, shared keys, hosts, default), added and deleted at
// random: the structure, the walk and every probe's match agree with the model.
TEST_F(RadixTest, RandomAddDeleteAgreesWithModel) {
    std::mt19937 rng(20261218);
    std::vector<Key> pool;
    for (int i = 0; i < 60; ++i) {
        uint32_t base = ip(10 + rng() % 3, rng() % 4, rng() % 256, rng() % 256);
        // Several prefixes come from one base address, each kept with a chance of one in three,
        // which yields nested routes and routes that share a key.
        for (int p : {8, 12, 16, 20, 24, 28, 31, kHost})
            if (rng() % 3 == 0)
                pool.push_back({base & maskOf(p), p});
    }
    pool.push_back({0, 0});
    for (int step = 0; step < 1500; ++step) {
        Key k = pool[rng() % pool.size()];
        // Read before the operation: an add must succeed just when the route is absent and a
        // remove just when it is present.
        bool present = routes.count(k) != 0;
        if (rng() % 2) {
            ASSERT_EQ(add(k.first, k.second) != nullptr, !present) << step;
        } else {
            ASSERT_EQ(remove(k.first, k.second) != nullptr, present) << step;
        }
        ASSERT_NO_FATAL_FAILURE(checkTree()) << "step " << step;
        for (int probe = 0; probe < 8; ++probe) {
            // Half of the probes take an address from the pool with random low bits, so they land
            // in or near a route; the rest are drawn from a similar range.
            uint32_t a = rng() % 2 ? pool[rng() % pool.size()].first | (rng() & 0xff) : ip(10 + rng() % 3, rng() % 4, rng(), rng());
            const Route* want = modelMatch(a);
            struct radix_node* got = match(a);
            ASSERT_EQ(got, want ? want->nodes : nullptr) << "step " << step << " probe " << std::hex << a;
        }
    }
    for (auto& [k, r] : routes) {
        uint8_t mask[16];
        sockaddrOf(mask, maskOf(k.second));
        EXPECT_EQ(rn_lookup(r->key, k.second == kHost ? nullptr : mask, head), r->nodes);
    }
}

// Mask annotations go back to the free list whatever the masks and the order
// of the deletes: once a first round of a sequence has filled the list, later
// rounds of the same adds and deletes allocate nothing more.
TEST_F(RadixTest, DeletesGiveEveryMaskAnnotationBack) {
    struct Step {
        bool add;
        uint32_t addr;
        uint32_t mask;  // 0: host route
    };
    const uint32_t net24 = 0xffffff00, net16 = 0xffff0000, net8 = 0xff000000;
    const uint32_t oddA = 0xff7f0000, oddB = 0xfe9e0000;  // not contiguous
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        // One key with two odd masks chains the less specific one first;
        // removing the neighbour hands both annotations down to that chain.
        {"odd masks on one key, neighbour deleted first",
         {{true, ip(10, 1, 2, 0), net24}, {true, ip(10, 2, 0, 0), oddA}, {true, ip(10, 2, 0, 0), oddB},
          {false, ip(10, 1, 2, 0), net24}, {false, ip(10, 2, 0, 0), oddB}, {false, ip(10, 2, 0, 0), oddA}}},
        {"odd masks on one key, chain deleted first",
         {{true, ip(10, 1, 2, 0), net24}, {true, ip(10, 2, 0, 0), oddA}, {true, ip(10, 2, 0, 0), oddB},
          {false, ip(10, 2, 0, 0), oddA}, {false, ip(10, 2, 0, 0), oddB}, {false, ip(10, 1, 2, 0), net24}}},
        {"one odd mask shared by two keys",
         {{true, ip(10, 2, 0, 0), oddA}, {true, ip(10, 3, 0, 0), oddA}, {true, ip(10, 3, 0, 1), 0},
          {false, ip(10, 2, 0, 0), oddA}, {false, ip(10, 3, 0, 1), 0}, {false, ip(10, 3, 0, 0), oddA}}},
        {"nested prefixes on one key and beside it",
         {{true, ip(10, 0, 0, 0), net8}, {true, ip(10, 0, 0, 0), net16}, {true, ip(10, 0, 0, 0), net24},
          {true, ip(10, 0, 0, 9), 0}, {true, ip(10, 128, 0, 0), net16}, {false, ip(10, 0, 0, 9), 0},
          {false, ip(10, 0, 0, 0), net16}, {false, ip(10, 128, 0, 0), net16}, {false, ip(10, 0, 0, 0), net24},
          {false, ip(10, 0, 0, 0), net8}}},
    };
    struct Stored {
        struct radix_node nodes[2];
        uint8_t key[16], mask[16];
    };
    for (auto& c : cases) {
        std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<Stored>> live;
        auto run = [&] {
            for (const Step& s : c.steps) {
                uint8_t key[16], mask[16];
                sockaddrOf(key, s.addr);
                sockaddrOf(mask, s.mask);
                mask[1] = 0;
                if (s.add) {
                    auto r = std::make_unique<Stored>();
                    memcpy(r->key, key, 16);
                    memcpy(r->mask, mask, 16);
                    ASSERT_EQ(_rn_addroute(r->key, s.mask ? r->mask : nullptr, head, r->nodes), r->nodes)
                        << std::hex << s.addr << "/" << s.mask;
                    live[{s.addr, s.mask}] = std::move(r);
                } else {
                    auto it = live.find({s.addr, s.mask});
                    ASSERT_NE(it, live.end());
                    ASSERT_EQ(rn_delete(key, s.mask ? mask : nullptr, head), it->second->nodes)
                        << std::hex << s.addr << "/" << s.mask;
                    // Frees the storage at once, so the tree must have dropped its pointers to it
                    // by now.
                    live.erase(it);
                }
            }
            ASSERT_TRUE(live.empty());
        };
        ASSERT_NO_FATAL_FAILURE(run()) << c.name;
        EXPECT_EQ(head->rnh_treetop->rn_mklist, nullptr) << c.name;
        // The first round may allocate masks, which stay interned, and annotations, which go to
        // the free list. From here on the same steps must be served from what exists, so a single
        // lost annotation raises the count.
        int settled = kernel.allocations;
        for (int round = 0; round < 3; ++round) {
            ASSERT_NO_FATAL_FAILURE(run()) << c.name;
            EXPECT_EQ(kernel.allocations, settled) << c.name << ": an annotation was lost in round " << round;
        }
    }
}

// Two odd masks that sort differently by length byte and by bit: B went in
// before A, so a second A meets B first. It is still refused, and every
// annotation goes back when the routes go (from a routing socket input).
TEST_F(RadixTest, SameOddMaskTwiceIsRefusedWhereverItSitsInTheChain) {
    struct Stored {
        struct radix_node nodes[2];
        uint8_t key[16];
        uint8_t mask[16];
    };
    const uint8_t oddA[12] = {12, 0, 0, 0, 0xfe, 0, 0, 0, 0xf6, 0xfa, 0, 1};
    const uint8_t oddB[15] = {15, 0, 0, 0, 0, 0, 0x10, 0x02, 0, 0, 0, 0xf7, 0x2e, 0xff, 0xff};
    uint8_t net24[16], keyNet[16], keyZero[16], keyHost[16];
    sockaddrOf(net24, maskOf(24));
    net24[1] = 0;
    sockaddrOf(keyNet, ip(10, 1, 2, 0));
    sockaddrOf(keyZero, 0);
    sockaddrOf(keyHost, ip(0, 9, 0, 0));
    keyHost[11] = 2;
    auto stored = [](const uint8_t* key, const uint8_t* mask) {
        auto r = std::make_unique<Stored>();
        memcpy(r->key, key, 16);
        // The rest of the storage starts as zeros, so a route without a mask keeps 0 in mask[0];
        // the add loop below uses that to pass null for a host.
        if (mask)
            memcpy(r->mask, mask, mask[0]);
        return r;
    };
    auto round = [&] {
        std::vector<std::unique_ptr<Stored>> live;
        live.push_back(stored(keyNet, net24));
        live.push_back(stored(keyZero, oddA));
        live.push_back(stored(keyHost, nullptr));
        live.push_back(stored(keyZero, oddB));
        for (auto& r : live)
            ASSERT_EQ(_rn_addroute(r->key, r->mask[0] ? r->mask : nullptr, head, r->nodes), r->nodes);
        auto again = stored(keyZero, oddA);
        EXPECT_EQ(_rn_addroute(again->key, again->mask, head, again->nodes), nullptr) << "same key and mask";
        EXPECT_EQ(rn_delete(keyHost, nullptr, head), live[2]->nodes);
        EXPECT_EQ(rn_delete(keyZero, const_cast<uint8_t*>(oddA), head), live[1]->nodes);
        EXPECT_EQ(rn_delete(keyZero, const_cast<uint8_t*>(oddB), head), live[3]->nodes);
        EXPECT_EQ(rn_delete(keyNet, net24, head), live[0]->nodes);
        EXPECT_EQ(rn_delete(keyZero, const_cast<uint8_t*>(oddA), head), nullptr) << "nothing left";
    };
    ASSERT_NO_FATAL_FAILURE(round());
    int settled = kernel.allocations;
    for (int i = 0; i < 3; ++i) {
        ASSERT_NO_FATAL_FAILURE(round());
        EXPECT_EQ(kernel.allocations, settled) << "an annotation was lost in round " << i;
    }
}

TEST_F(RadixTest, DeletingWalkVisitsEachRouteOnce) {
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        int p = std::vector<int>{8, 16, 24, 30, kHost}[rng() % 5];
        add(ip(10, rng() % 4, rng() % 8, rng()), p);
    }
    add(0, 0);
    std::set<Key> before;
    for (auto& [k, r] : routes)
        before.insert(k);
    struct Ctx {
        struct radix_node_head* head;
        std::multiset<Key> visited;
        int n = 0;
    } ctx{head, {}};
    auto del = [](struct radix_node* rn, void* w) {
        auto* c = static_cast<Ctx*>(w);
        auto* r = reinterpret_cast<Route*>(rn);
        c->visited.insert({r->addr, r->prefix});
        // Visits 0, 2, 3, 5 and so on remove their own leaf, while 1, 4 and 7 leave it in. The
        // walk has to find its next leaf before the callback, as the current one may be gone after
        // it. A delete that returns another node gives 1, which would end the walk with an error.
        if (c->n++ % 3 != 1)  // delete two of three, the given leaf
            return rn_delete(r->key, r->prefix == kHost ? nullptr : r->mask, c->head) == rn ? 0 : 1;
        return 0;
    };
    ASSERT_EQ(rn_walktree(head, del, &ctx), 0);
    EXPECT_EQ(std::set<Key>(ctx.visited.begin(), ctx.visited.end()), before);
    EXPECT_EQ(ctx.visited.size(), before.size()) << "nothing visited twice";
}

TEST_F(RadixTest, WalkFromEqualsBruteForce) {
    std::mt19937 rng(99);
    for (int i = 0; i < 400; ++i) {
        int p = std::vector<int>{8, 12, 16, 20, 24, 28, kHost}[rng() % 7];
        add(ip(10 + rng() % 2, rng() % 4, rng() % 16, rng()), p);
    }
    add(0, 0);
    for (int trial = 0; trial < 300; ++trial) {
        uint32_t a = ip(10 + rng() % 3, rng() % 4, rng() % 16, rng());
        int plen = rng() % 33;
        uint8_t key[16], mask[16];
        sockaddrOf(key, a);
        sockaddrOf(mask, maskOf(plen));
        std::vector<struct radix_node*> seen;
        ASSERT_EQ(rn_walktree_from(head, key, mask, collect, &seen), 0);
        std::set<Key> got, want;
        for (auto* rn : seen) {
            auto* r = reinterpret_cast<Route*>(rn);
            ASSERT_TRUE(got.insert({r->addr, r->prefix}).second);
        }
        // A route belongs to the walk when its key agrees with a in the first plen bits, whatever
        // its own prefix. The default route's key 0 qualifies for 10.x.x.x up to plen 4, since the
        // top four bits of 10 are zero.
        for (auto& [k, r] : routes)
            if (((k.first ^ a) & maskOf(plen)) == 0)
                want.insert(k);
        ASSERT_EQ(got, want) << std::hex << a << "/" << std::dec << plen;
    }
}
}  // namespace
