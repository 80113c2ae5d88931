// The header pool, chain copies, clones, device locks, budgets, the
// level-1 options, datagram receive and the write-space kick.
#include <string.h>
#include <numeric>
#include "net/linux/tests/MinbootStackFixture.h"

namespace {

using Buffers = MinbootStack;

TEST_F(Buffers, ThePoolHolds1024Headers) {
    std::vector<sk_buff*> taken;
    for (unsigned i = 0; i < SKB_POOL_SIZE; ++i) {
        taken.push_back(alloc_skb());
        ASSERT_NE(taken.back(), nullptr) << i;
    }
    // The refused call raises net_fails only. net_allocs stays at 1024, so it counts the headers
    // handed out and not the attempts.
    EXPECT_EQ(alloc_skb(), nullptr);
    EXPECT_EQ(net_fails, 1u);
    EXPECT_EQ(net_skbcount, 1024u);
    EXPECT_EQ(net_allocs, 1024u);
    // FIFO reuse: the freed header comes back after the others.
    taken[3]->free = FREE_AFTER;
    // The pool is empty here, so these two headers are all it holds afterwards. Header 3 goes in
    // before header 9 and must come out first; a last-in first-out pool would return header 9.
    kfree_skb(taken[3], 0);
    taken[9]->free = FREE_AFTER;
    kfree_skb(taken[9], 0);
    EXPECT_EQ(alloc_skb(), taken[3]);
    EXPECT_EQ(alloc_skb(), taken[9]);
    // Headers 3 and 9 were allocated again above, so the loop frees each of the 1024 exactly once
    // and the count can reach 0.
    for (sk_buff* skb : taken) {
        skb->free = FREE_AFTER;
        kfree_skb(skb, 0);
    }
    EXPECT_EQ(net_skbcount, 0u);
}

TEST_F(Buffers, ShowNetBuffersPrintsTheSixCounters) {
    sk_buff* skb = alloc_skb();
    skb_device_lock(skb);
    // The allocation line is a running total, so the expected 1 relies on the counters starting
    // from zero in this test.
    show_net_buffers();
    EXPECT_EQ(console(),
              "Networking buffers in use          : 1\n"
              "Memory committed to network buffers: 0\n"
              "Network buffers locked by drivers  : 1\n"
              "Total network buffer allocations   : 1\n"
              "Total failed network buffer allocs : 0\n"
              "Total free while locked events     : 0\n");
    // The unlock has to come before the free, because kfree_skb on a locked header only marks it
    // for later.
    skb_device_unlock(skb);
    skb->free = FREE_AFTER;
    kfree_skb(skb, 0);
}

TEST_F(Buffers, DeviceLocksDeferTheFree) {
    sk_buff* skb = alloc_skb();
    skb->msgbuf = doubles::chain({100, 200});
    skb->free = FREE_AFTER;
    skb_device_lock(skb);
    // The lock is a count on the header, while net_locked counts locked headers: the second lock
    // prints a warning and net_locked stays at 1, but two unlocks are now needed.
    skb_device_lock(skb);
    EXPECT_EQ(console(), "double lock on device queue!\n");
    EXPECT_EQ(net_locked, 1u);
    EXPECT_TRUE(skb_device_locked(skb));
    clearConsole();
    // Freeing a locked header releases nothing. It changes the flag from FREE_AFTER to
    // FREE_ON_UNLOCK and counts the event, so both buffers of the chain are still out.
    kfree_skb(skb, 0);
    EXPECT_EQ(console(), "got free for a locked skb\n");
    EXPECT_EQ(skb->free, FREE_ON_UNLOCK);
    EXPECT_EQ(net_free_locked, 1u);
    EXPECT_EQ(doubles::buffersOut(), 2);
    // Each dev_kfree_skb drops one lock, and the header and its chain are released when the last
    // one goes: two locks, then one, then the free.
    dev_kfree_skb(skb, 0);
    EXPECT_EQ(net_skbcount, 1u) << "still locked once";
    dev_kfree_skb(skb, 0);
    EXPECT_EQ(net_skbcount, 0u);
    EXPECT_EQ(net_locked, 0u);
    EXPECT_EQ(doubles::buffersOut(), 0) << "the chain went back to its pool";

    sk_buff* other = alloc_skb();
    clearConsole();
    // Unlocking a header that was never locked warns and leaves the count at 0. A count of -1
    // would make the next lock look like no lock at all.
    skb_device_unlock(other);
    EXPECT_EQ(console(), "double unlock on device queue!\n");
    EXPECT_EQ(other->lock, 0);
    other->free = FREE_AFTER;
    kfree_skb(other, 0);
}

TEST_F(Buffers, KfreeSkbWarnsAndUnlinksABufferStillQueued) {
    sk_buff_head queue;
    skb_queue_head_init(&queue);
    sk_buff* a = alloc_skb();
    sk_buff* b = alloc_skb();
    skb_queue_tail(&queue, a);
    skb_queue_tail(&queue, b);
    // Header a is freed with no free flag set and while still linked, so one call has to give both
    // warnings.
    kfree_skb(a, 0);
    std::string text = console();
    // The search stops at "0x" because the address printed after it is not predictable.
    EXPECT_NE(text.find("Warning: kfree_skb passed an skb that nobody set the free flag on! (from 0x"),
              std::string::npos);
    EXPECT_NE(text.find("Warning: kfree_skb passed an skb still on a list (from 0x"), std::string::npos);
    // Header b is still reachable, so the unlinking repaired the queue's links and did not just
    // drop its head.
    EXPECT_EQ(skb_dequeue(&queue), b) << "the queue no longer holds the freed header";
    EXPECT_EQ(skb_dequeue(&queue), nullptr);
    b->free = FREE_AFTER;
    kfree_skb(b, 0);
}

// The chain's bytes as one flat block.
std::vector<uint8_t> flat(sk_buff* skb) {
    std::vector<uint8_t> bytes;
    for (NetMsg* m = skb->msgbuf; m; m = m->next)
        bytes.insert(bytes.end(), m->data, m->data + m->len);
    return bytes;
}

// Builds a header whose bytes count up from seed and run on across the pieces: {2, 3} with seed 5
// gives 5, 6 and then 7, 8, 9. A copy that skips, repeats or misplaces a byte therefore shows.
// FREE_AFTER is set so that kfree_skb releases it without a warning.
sk_buff* withChain(const std::vector<unsigned>& pieces, uint8_t seed) {
    sk_buff* skb = alloc_skb();
    skb->free = FREE_AFTER;
    skb->msgbuf = doubles::chain(pieces);
    uint8_t value = seed;
    for (NetMsg* m = skb->msgbuf; m; m = m->next)
        for (unsigned i = 0; i < m->len; ++i)
            m->data[i] = value++;
    return skb;
}

TEST_F(Buffers, Mem2skbStopsAtTheChainsEnd) {
    sk_buff* skb = withChain({512}, 0);
    std::vector<uint8_t> source(600, 0xAB);
    // A copy that is too long is not refused up front: the 512 bytes that fit are written and the
    // result is -1.
    EXPECT_EQ(mem2skb(skb->msgbuf->data, skb, source.data(), 600), -1);
    EXPECT_EQ(flat(skb), std::vector<uint8_t>(512, 0xAB)) << "512 bytes copied";
    // From offset 12 exactly 500 bytes remain, so a copy that ends on the chain's last byte still
    // succeeds.
    EXPECT_EQ(mem2skb(skb->msgbuf->data + 12, skb, source.data(), 500), 0);
    std::vector<uint8_t> out(8);
    // Only 2 bytes remain from offset 510, fewer than the 8 asked for.
    EXPECT_EQ(skb2mem(out.data(), skb->msgbuf->data + 510, skb, 8), -1);
    kfree_skb(skb, 0);
}

TEST_F(Buffers, CopiesAcrossOddPieceBoundariesMatchAFlatCopy) {
    struct Case {
        // The numbers are piece sizes. Both offsets are added to the first piece's data pointer,
        // so each must lie inside that first piece.
        std::vector<unsigned> to, from;
        unsigned toOffset, fromOffset, length;
        int result;
    };
    // In the second case the source gives 1 byte from its first piece, 1 from its second and 72
    // from its third, 74 in all, while the target has 2 bytes left in its first piece. The runs on
    // the two sides end at different places, so neither side's pieces can set the step alone.
    const Case cases[] = {
        {{7, 13, 100, 3}, {50, 1, 72}, 0, 0, 123, 0},
        {{7, 13, 100, 3}, {50, 1, 72}, 5, 49, 74, 0},
        {{1, 1, 1, 1, 1}, {5}, 0, 0, 5, 0},
        {{5}, {1, 1, 1, 1, 1}, 2, 0, 3, 0},
        {{64, 64}, {100, 28}, 63, 99, 29, 0},
        {{10, 10}, {100}, 3, 0, 18, -1},
        {{100}, {10, 10}, 0, 4, 17, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.toOffset << "/" << c.fromOffset << "/" << c.length);
        sk_buff* to = withChain(c.to, 0);
        sk_buff* from = withChain(c.from, 100);
        // The flat images are taken before the call, since skb2skb overwrites the target chain.
        std::vector<uint8_t> expected = flat(to);
        std::vector<uint8_t> source = flat(from);
        // The number of bytes that fit. The sixth case asks for 18 but the target has 20 - 3 = 17
        // left; the seventh asks for 17 but the source has 20 - 4 = 16. A copy that answers -1
        // must still have moved that many.
        unsigned n = std::min<unsigned>(c.length, std::min<size_t>(expected.size() - c.toOffset,
                                                                    source.size() - c.fromOffset));
        memcpy(expected.data() + c.toOffset, source.data() + c.fromOffset, n);
        EXPECT_EQ(skb2skb(to->msgbuf->data + c.toOffset, to, from->msgbuf->data + c.fromOffset, from, c.length),
                  c.result);
        // The whole target is compared, so the bytes before the offset and after the copy must be
        // unchanged too.
        EXPECT_EQ(flat(to), expected);

        std::vector<uint8_t> out(c.length, 0);
        int toFlat = skb2mem(out.data(), from->msgbuf->data + c.fromOffset, from, c.length);
        // Only the source can run short here. The sixth case returns 0, as 18 of its 100 bytes are
        // read, although skb2skb failed on the same numbers.
        EXPECT_EQ(toFlat, c.fromOffset + c.length <= source.size() ? 0 : -1);
        unsigned m = std::min<unsigned>(c.length, unsigned(source.size() - c.fromOffset));
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + m, source.begin() + c.fromOffset));
        kfree_skb(to, 0);
        kfree_skb(from, 0);
    }
    EXPECT_EQ(doubles::buffersOut(), 0);
}

TEST_F(Buffers, CloneCopiesTheChainAndShiftsItsHeaderPointers) {
    sk_buff* skb = withChain({60, 40}, 3);
    // Offsets 34 and 14 both lie in the 60-byte first piece. The clone must hold the same offsets
    // into its own data; pointers into the original's chain would be left dangling once the
    // original is freed.
    skb->h.raw = skb->msgbuf->data + 34;
    skb->ip_hdr = reinterpret_cast<iphdr*>(skb->msgbuf->data + 14);
    skb->saddr = 1;
    skb->daddr = 2;
    skb->len = 100;
    skb->seq = 77;
    skb->tries = 3;
    // The lock, like tries above, is given a value other than zero so that the zeros checked in
    // the clone prove these fields start afresh.
    skb_device_lock(skb);
    sk_buff* clone = skb_clone(skb);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(flat(clone), flat(skb));
    EXPECT_NE(clone->msgbuf, skb->msgbuf);
    EXPECT_EQ(clone->h.raw, clone->msgbuf->data + 34);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(clone->ip_hdr), clone->msgbuf->data + 14);
    EXPECT_EQ(clone->saddr, 1u);
    EXPECT_EQ(clone->daddr, 2u);
    EXPECT_EQ(clone->free, FREE_AFTER);
    EXPECT_EQ(clone->lock, 0);
    EXPECT_EQ(clone->tries, 0);
    EXPECT_EQ(clone->len, 0u) << "callers set the length";
    kfree_skb(clone, 0);

    // The clone needs two buffers and gets one. On failure skb_clone has to give that one back,
    // leaving only the original's two out.
    doubles::state().freeBuffers = 1;
    EXPECT_EQ(skb_clone(skb), nullptr) << "the second piece has no buffer";
    EXPECT_EQ(doubles::buffersOut(), 2) << "the clone's first piece went back";
    skb_device_unlock(skb);
    kfree_skb(skb, 0);
}

TEST_F(Buffers, SkbPullAdvancesTheFirstPiece) {
    sk_buff* skb = withChain({20, 30}, 0);
    uint8_t* start = skb->msgbuf->data;
    EXPECT_EQ(skb_pull(skb, 14), start + 14);
    EXPECT_EQ(skb->msgbuf->len, 6u);
    // Only 6 bytes are left in the first piece. The pull is refused although the chain still holds
    // 36, because it does not go on into the next piece.
    EXPECT_EQ(skb_pull(skb, 7), nullptr);
    kfree_skb(skb, 0);
}

TEST_F(Buffers, ReceiveSpace) {
    int s = ops.socket(2, 2, 0);
    sock* sk = sockOf(s);
    struct Case {
        uint16_t rcvbuf;
        uint32_t rmem;
        unsigned long space;
    };
    // The expected values fit half the free room less 2048, not below 0 and not above 8142. With
    // 16384 and 2000 charged that is 14384 / 2 - 2048 = 5144; with 65535 it would be 30719, so the
    // cap applies.
    for (Case c : {Case{256, 0, 0}, Case{4096, 0, 0}, Case{8192, 0, 2048}, Case{65535, 0, 8142},
                   Case{8192, 4096, 0}, Case{16384, 2000, 5144}}) {
        sk->rcvbuf = c.rcvbuf;
        sk->rmem_alloc = c.rmem;
        EXPECT_EQ(sock_rspace(sk), c.space) << c.rcvbuf << " " << c.rmem;
    }
    sk->rmem_alloc = 0;
    EXPECT_EQ(sock_rspace(nullptr), 0u);
    EXPECT_EQ(sock_wspace(sk), 65535u);
    sk->shutdown = SEND_SHUTDOWN;
    EXPECT_EQ(sock_wspace(sk), 0u);
}

TEST_F(Buffers, LevelOneOptions) {
    int s = ops.socket(2, 2, 0);
    auto set = [&](int option, int value) { return ops.setsockopt(s, 1, option, &value, sizeof value); };
    auto get = [&](int option) {
        // Starting from -1 makes a call that succeeds without storing a value visible.
        int value = -1, length = sizeof value;
        int result = ops.getsockopt(s, 1, option, &value, &length);
        return result ? result : value;
    };
    // Sizes out of range are accepted and clamped, not refused: 100 is raised to 2048 and 100000
    // lowered to 32767. Option 0x1002 has a lower minimum, 256.
    EXPECT_EQ(set(0x1001, 100), 0);
    EXPECT_EQ(get(0x1001), 2048);
    EXPECT_EQ(set(0x1001, 100000), 0);
    EXPECT_EQ(get(0x1001), 32767);
    EXPECT_EQ(set(0x1002, 1), 0);
    EXPECT_EQ(get(0x1002), 256);
    for (int option : {0x1, 0x4, 0x8, 0x10, 0x20, 0x100}) {
        // The flag options keep only whether the value was nonzero, so a 7 reads back as 1.
        EXPECT_EQ(set(option, 7), 0);
        EXPECT_EQ(get(option), 1) << option;
    }
    sockOf(s)->err = 61;
    EXPECT_EQ(get(0x1007), 61);
    EXPECT_EQ(get(0x1007), 0) << "reported once";
    EXPECT_EQ(get(0x1008), 2);
    // 0x1007 and 0x1008 can be read but not set, and get the same error as the unknown option
    // 0x2000.
    EXPECT_EQ(set(0x1007, 1), -43);
    EXPECT_EQ(set(0x1008, 1), -43);
    EXPECT_EQ(set(0x2000, 1), -43);
    EXPECT_EQ(ops.setsockopt(s, 1, 0x4, nullptr, 4), -14);
    int value = 0, shortLength = 2;
    EXPECT_EQ(ops.getsockopt(s, 1, 0x4, &value, &shortLength), -1);
    linger on = {1, 30};
    EXPECT_EQ(ops.setsockopt(s, 1, 0x80, &on, sizeof on), 0);
    EXPECT_EQ(sockOf(s)->linger, 1);
    EXPECT_EQ(sockOf(s)->lingertime, 30u);
    EXPECT_EQ(get(0x80), -1) << "nothing written";
    EXPECT_EQ(ops.setsockopt(s, 0, 1, &value, 4), -46) << "the test UDP has no IP options";
}

TEST_F(Buffers, PeekLeavesTheDatagramQueued) {
    int s = ops.socket(2, 2, 0);
    doubles::queueDatagram(sockOf(s), 6, 40);
    uint8_t out[16] = {};
    // Flag 2 makes this a peek: the bytes are copied out and the datagram stays for the next
    // receive.
    EXPECT_EQ(ops.recv(s, out, sizeof out, 2), 6);
    EXPECT_EQ(out[0], 40);
    int err = 0;
    sk_buff* queued = skb_recv_datagram(sockOf(s), 2, &err);
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->users, 1) << "raised by the peek";
    EXPECT_EQ(skb_peek(&sockOf(s)->receive_queue), queued);
    // This gives back the reference the peek took. The header is still linked on the receive
    // queue, so it must survive for the real receive below.
    skb_free_datagram(queued);
    EXPECT_EQ(skb_peek(&sockOf(s)->receive_queue), queued) << "a queued buffer is not freed";
    release_sock(sockOf(s));
    EXPECT_EQ(ops.recv(s, out, sizeof out, 0), 6);
    EXPECT_EQ(skb_peek(&sockOf(s)->receive_queue), nullptr);
    EXPECT_EQ(ops.recv(s, out, sizeof out, 0), -6);
    // The same empty queue that gave -6 now gives 0, because no more data can arrive after a
    // receive shutdown.
    sockOf(s)->shutdown = RCV_SHUTDOWN;
    EXPECT_EQ(ops.recv(s, out, sizeof out, 0), 0);
}

TEST_F(Buffers, BudgetsRefuseAndChargeBuffers) {
    int s = ops.socket(2, 2, 0);
    sock* sk = sockOf(s);
    sk->rcvbuf = 1000;
    EXPECT_EQ(doubles::queueDatagram(sk, 600), 0);
    EXPECT_EQ(sk->rmem_alloc, 600u);
    // The limit itself is out of reach: 600 + 400 equals rcvbuf, and that is already refused.
    EXPECT_EQ(doubles::queueDatagram(sk, 400), -8) << "would reach rcvbuf";
    char out[1000];
    ops.recv(s, out, sizeof out, 0);
    EXPECT_EQ(sk->rmem_alloc, 0u);

    int err = 0;
    sk->sndbuf = 3000;
    sk_buff* skb = sock_alloc_send_skb(sk, 2000, &err);
    ASSERT_NE(skb, nullptr);
    EXPECT_EQ(sk->wmem_alloc, 2000u);
    // The send budget works the same way, as 2000 + 1000 would reach sndbuf.
    EXPECT_EQ(sock_alloc_send_skb(sk, 1000, &err), nullptr);
    EXPECT_EQ(err, -6);
    // A pending error is returned negated and cleared, so it is reported once and does not block
    // later sends.
    sk->err = 55;
    EXPECT_EQ(sock_alloc_send_skb(sk, 10, &err), nullptr);
    EXPECT_EQ(err, -55);
    EXPECT_EQ(sk->err, 0);
    sk->shutdown = SEND_SHUTDOWN;
    EXPECT_EQ(sock_alloc_send_skb(sk, 10, &err), nullptr);
    EXPECT_EQ(err, -17);
    // With sk set, kfree_skb returns the 2000 bytes to this sock's send charge.
    skb->sk = sk;
    skb->free = FREE_AFTER;
    kfree_skb(skb, 0);
    EXPECT_EQ(sk->wmem_alloc, 0u);
    sk->shutdown = 0;
    release_sock(sk);

    sk_buff* stray = sock_wmalloc(sk, 10, 1, 0);
    // Clearing the charge by hand makes the free below take 10 from 0. The counter has to stop at
    // 0, or the sock's send budget would be wrong from then on.
    sk->wmem_alloc = 0;
    clearConsole();
    sock_wfree(sk, stray, 10);
    EXPECT_EQ(console(), "wmem_alloc got negative\n");
    EXPECT_EQ(sk->wmem_alloc, 0u);
}

struct WriteOwner {
    int calls = 0;
};
void onWrite(int, void* data, int event) {
    EXPECT_EQ(event, 2);
    ++static_cast<WriteOwner*>(data)->calls;
}

TEST_F(Buffers, TheWriteSpaceKickWakesASenderOnceBuffersComeBack) {
    // The socket's poll asks the buffer pool about the length of the last send, so each round
    // expects its own length in bufchecks.
    for (unsigned last : {3000u, 2048u}) {
        SCOPED_TRACE(last);
        doubles::state().bufcheckBytes = 1 << 30;
        int s = ops.socket(2, 2, 0);
        sock* sk = sockOf(s);
        std::vector<char> data(last);
        ASSERT_EQ(ops.send(s, data.data(), int(last), 0), int(last));
        // A buffer of the sock is still out in the device layer.
        sk_buff* held = sock_wmalloc(sk, 100, 0, 0);
        held->sk = sk;
        held->free = FREE_AFTER;

        // One byte short of the last send, so the poll finds no space and sets WRSP_WANTED, which
        // asks for a kick later.
        doubles::state().bufcheckBytes = int(last) - 1;
        doubles::state().bufchecks.clear();
        EXPECT_EQ(ops.poll(s, 2), 0);
        EXPECT_EQ(doubles::state().bufchecks, std::vector<int>{int(last)});
        EXPECT_TRUE(sk->wrsp_waiting & WRSP_WANTED);
        WriteOwner owner;
        ops.eventNotify(s, 2, onWrite, &owner, 0);
        EXPECT_EQ(owner.calls, 0);

        // The pool must have room before the held buffer is freed, since the kick checks for space
        // again before it calls the owner.
        doubles::state().bufcheckBytes = 1 << 30;
        kfree_skb(held, 0);  // the device hands the buffer back
        EXPECT_EQ(owner.calls, 1) << "the kick ran and found space";
        EXPECT_FALSE(sk->wrsp_waiting & (WRSP_WANTED | WRSP_KICK));
        ops.close(s);
    }
}

}  // namespace
