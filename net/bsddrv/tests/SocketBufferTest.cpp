// Socket buffers against a model of records, and their limits; listen
// queues; domain registration.
#include <random>
#include <string>
#include <vector>
#include "net/bsddrv/tests/SocketFixture.h"

namespace {

using SocketBuffers = SocketTest;

// One record as the buffer holds it: runs of bytes by mbuf type.
struct Segment {
    int type;
    std::string bytes;
    // Needed for comparing whole vectors of records with the model.
    bool operator==(const Segment& o) const { return type == o.type && bytes == o.bytes; }
};
using Record = std::vector<Segment>;

// Joins neighbouring runs of one type and drops empty ones, so records compare equal however their
// bytes are split over mbufs. Adding "abc" and then "de" as MT_DATA leaves one segment, "abcde".
void addSegment(Record& r, int type, const std::string& bytes) {
    if (bytes.empty())
        return;
    if (!r.empty() && r.back().type == type)
        r.back().bytes += bytes;
    else
        r.push_back({type, bytes});
}

// A packet header mbuf holds data too, so both types count as MT_DATA in the comparison.
int kind(int type) { return type == MT_HEADER ? MT_DATA : type; }

// Walks the records along m_nextpkt and the mbufs of each along m_next. It also recounts the bytes
// and the storage, which the caller compares with sb_cc and sb_mbcnt. Each mbuf costs MSIZE plus
// its external storage: one plain mbuf and one with a cluster come to 2 * MSIZE + ext_size.
std::vector<Record> read(struct sockbuf* sb, u_long* bytes, u_long* storage) {
    std::vector<Record> records;
    *bytes = *storage = 0;
    for (struct mbuf* rec = sb->sb_mb; rec; rec = rec->m_nextpkt) {
        Record r;
        for (struct mbuf* m = rec; m; m = m->m_next) {
            addSegment(r, kind(m->m_type), std::string(mtod(m, char*), m->m_len));
            *bytes += m->m_len;
            *storage += MSIZE + ((m->m_flags & M_EXT) ? m->m_ext.ext_size : 0);
        }
        records.push_back(r);
    }
    return records;
}

// A data chain of the given bytes: a header mbuf, then mbufs or clusters.
struct mbuf* chain(const std::string& bytes, std::mt19937& random) {
    // The first mbuf needs a packet header, because sbappendaddr resets the kernel on a chain
    // without one.
    struct mbuf* top = m_gethdr(M_DONTWAIT, MT_DATA);
    top->m_len = 0;
    // sbappendaddr takes the size of the data from this field when it checks for space, so it must
    // equal the bytes filled in below.
    top->m_pkthdr.len = bytes.size();
    struct mbuf* m = top;
    size_t at = 0;
    int room = MHLEN;
    while (at < bytes.size()) {
        // Starts a new mbuf when the current one is full, and at random one time in three before
        // that. The test for m_len > 0 keeps an mbuf from being left empty in the middle of the
        // chain.
        if (m->m_len == room || (m->m_len > 0 && random() % 3 == 0)) {
            struct mbuf* n = m_get(M_DONTWAIT, MT_DATA);
            n->m_len = 0;
            // An mbuf without a packet header has more room than the first one, and a cluster
            // replaces that room altogether.
            room = MLEN;
            if (random() % 4 == 0) {
                MCLGET(n, M_DONTWAIT);
                room = MCLBYTES;
            }
            m->m_next = n;
            m = n;
        }
        int piece = std::min<int>(room - m->m_len, bytes.size() - at);
        // Takes 1 to 700 bytes, limited by the room in this mbuf and by the bytes left. It is at
        // least 1, so the loop always moves forward.
        piece = std::max(1, std::min<int>(piece, 1 + random() % 700));
        memcpy(mtod(m, char*) + m->m_len, bytes.data() + at, piece);
        m->m_len += piece;
        at += piece;
    }
    return top;
}

std::string text(std::mt19937& random, int length) {
    std::string s(length, 0);
    for (auto& c : s)
        c = static_cast<char>('a' + random() % 26);
    return s;
}

TEST_F(SocketBuffers, RandomOperationsMatchAModelOfRecords) {
    // The fixed seed gives the same operations on each run, so a failing step number can be
    // reproduced.
    std::mt19937 random(2718);
    int s = udpSocket(7);
    struct socket* so = socketOf(s);
    struct sockbuf* sb = &so->so_rcv;
    ASSERT_TRUE(sbreserve(sb, 60000, so, sysp));
    // Taken before any chain is built; after the final flush the count must be the same again.
    u_long freeMbufs = mb->mbtypes[MT_FREE];
    std::vector<Record> model;
    for (int step = 0; step < 3000; ++step) {
        int op = random() % 7;
        // One time in three the length goes up to 2999, otherwise up to 299. It may be 0, which
        // some branches below treat specially.
        std::string data = text(random, random() % 3 == 0 ? random() % 3000 : random() % 300);
        if (op == 0) {
            struct sockaddr from = testdomain_address(100 + random() % 50);
            struct mbuf* control = nullptr;
            std::string controlBytes;
            if (random() % 2) {
                std::string c = text(random, 1 + random() % 40);
                control = sbcreatecontrol(c.data(), c.size(), 1, 0xFFFF);
                ASSERT_NE(control, nullptr);
                // Copies the bytes from the mbuf and not from c, because the buffer also holds the
                // control header in front of them.
                controlBytes.assign(mtod(control, char*), control->m_len);
            }
            struct mbuf* m = chain(data, random);
            // Read before the append, as the refusal branch has to show that the record did not
            // fit into this much space.
            long space = sbspace(sb);
            if (sbappendaddr(sb, &from, m, control)) {
                Record r;
                addSegment(r, MT_SONAME, std::string(reinterpret_cast<char*>(&from), sizeof from));
                addSegment(r, MT_CONTROL, controlBytes);
                addSegment(r, MT_DATA, data);
                model.push_back(r);
            } else {
                // A refusal is right only if address, control and data together exceed the space
                // there was.
                ASSERT_GT(long(sizeof from + controlBytes.size() + data.size()), space) << step;
                // A refused append leaves both chains with the caller; not freeing them would
                // upset the final mbuf count.
                m_freem(m);
                if (control)
                    m_freem(control);
            }
        } else if (op == 1 && !data.empty()) {
            // The branch condition leaves out empty data, so the model never gains an empty record
            // here.
            sbappendrecord(sb, chain(data, random));
            Record r;
            addSegment(r, MT_DATA, data);
            model.push_back(r);
        } else if (op == 2) {
            // sbappend extends the last record or starts the first one. With empty data and an
            // empty buffer no record appears, so the model takes its placeholder away again.
            sbappend(sb, chain(data, random));
            if (model.empty())
                model.emplace_back();
            addSegment(model.back(), MT_DATA, data);
            if (model.back().empty())
                model.pop_back();
        } else if (op == 3 && sb->sb_cc) {
            // The range includes sb_cc itself, so a drop can empty the buffer.
            int n = random() % (sb->sb_cc + 1);
            sbdrop(sb, n);
            // Removes n bytes across segments and records, and goes on at n = 0 while the front
            // record is empty, since a used-up record disappears. With segments of 16 and 5 bytes
            // and n = 18, the first segment goes and the second keeps 3 bytes; with n = 21 the
            // whole record goes.
            while (n > 0 || (!model.empty() && model.front().empty())) {
                if (model.front().empty()) {
                    model.erase(model.begin());
                    continue;
                }
                Segment& seg = model.front().front();
                int take = std::min<int>(n, seg.bytes.size());
                seg.bytes.erase(0, take);
                n -= take;
                if (seg.bytes.empty())
                    model.front().erase(model.front().begin());
            }
        } else if (op == 4 && !model.empty()) {
            sbdroprecord(sb);
            model.erase(model.begin());
        } else if (op >= 5 && !model.empty() && model.front().front().type == MT_SONAME &&
                   model.front().front().bytes.size() == sizeof(struct sockaddr)) {
            // A datagram receive: address, control, then data; the rest of the record goes.
            bool peek = random() % 3 == 0;
            char buffer[4096];
            // At most 399 bytes are asked for, while a record may hold thousands, so many receives
            // cut the datagram short.
            struct iovec iov = {buffer, (size_t)(random() % 400)};
            struct uio uio = {&iov, 1, 0, (int)iov.iov_len, UIO_SYSSPACE, UIO_READ};
            struct sockaddr* from = nullptr;
            struct mbuf* control = nullptr;
            int flags = peek ? MSG_PEEK : 0;
            ASSERT_EQ(soreceive(so, &from, &uio, nullptr, &control, &flags), 0);
            Record& r = model.front();
            ASSERT_NE(from, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(from), sizeof *from), r[0].bytes);
            // The receive hands over an allocated address, which the caller has to free.
            free(from, M_TEMP);
            size_t at = 1;
            std::string controlSeen;
            for (struct mbuf* c = control; c; c = c->m_next)
                controlSeen.append(mtod(c, char*), c->m_len);
            if (control)
                m_freem(control);
            // Segment 0 is the address. Control is optional, so the data is at index 2 after a
            // control segment and at index 1 without one.
            std::string expectControl = at < r.size() && r[at].type == MT_CONTROL ? r[at++].bytes : "";
            EXPECT_EQ(controlSeen, expectControl) << step;
            std::string expectData = at < r.size() ? r[at].bytes : "";
            size_t got = iov.iov_len == 0 ? 0 : (char*)iov.iov_base - buffer;
            EXPECT_EQ(std::string(buffer, got), expectData.substr(0, got)) << step;
            EXPECT_EQ(got, std::min(expectData.size(), got + iov.iov_len)) << step;
            if (!peek)
                model.erase(model.begin());
        }
        u_long bytes, storage;
        // After each step the whole buffer is read back, so contents and both counters are checked
        // even when the operation did nothing.
        std::vector<Record> seen = read(sb, &bytes, &storage);
        // An assertion that stops the test, because once model and buffer differ the later steps
        // mean nothing.
        ASSERT_EQ(seen, model) << "step " << step << " op " << op;
        ASSERT_EQ(sb->sb_cc, bytes) << step;
        ASSERT_EQ(sb->sb_mbcnt, storage) << step;
    }
    sbflush(sb);
    EXPECT_EQ(sb->sb_cc, 0u);
    EXPECT_EQ(sb->sb_mb, nullptr);
    EXPECT_EQ(mb->mbtypes[MT_FREE], freeMbufs) << "every mbuf came back";
    EXPECT_EQ(kernel.printed.find("semi-panic"), std::string::npos);
}

TEST_F(SocketBuffers, ReservationLimits) {
    struct socket* so = socketOf(udpSocket(0));
    struct sockbuf sb = {};
    // The largest reservation is sb_max scaled by the share of a cluster in a cluster plus its
    // mbuf: 262144 * 2048 / (2048 + 256) is 233016 after rounding down. One byte more is refused
    // below.
    EXPECT_EQ(sbreserve(&sb, 233016, so, sysp), 1);
    EXPECT_EQ(sb.sb_hiwat, 233016u);
    EXPECT_EQ(sb.sb_mbmax, u_long(SB_MAX));
    EXPECT_EQ(sbreserve(&sb, 233017, so, sysp), 0);
    EXPECT_EQ(sb.sb_hiwat, 233016u) << "a refused reservation keeps the old one";
    // Set above the next reservation of 16384, so that the cap has something to do.
    sb.sb_lowat = 20000;
    EXPECT_EQ(sbreserve(&sb, 16384, so, sysp), 1);
    // The storage limit is eight times the reservation, 8 * 16384 = 131072, but no more than
    // SB_MAX, which is what the larger reservation ran into.
    EXPECT_EQ(sb.sb_mbmax, 131072u);
    EXPECT_EQ(sb.sb_lowat, 16384) << "the low-water mark is capped";
    // The user's total holds 16384 for this buffer and not 233016 + 16384, so a new reservation
    // replaces the old charge.
    EXPECT_EQ(so->so_cred->cr_uidinfo->ui_sbsize,
              rlim_t(16384 + so->so_snd.sb_hiwat + so->so_rcv.sb_hiwat));
    sbrelease(&sb, so);
}

TEST_F(SocketBuffers, ControlMessagesAndTheirLimit) {
    char data[240] = {1, 2, 3, 4, 5};
    struct mbuf* m = sbcreatecontrol(data, 5, 7, 0xFFFF);
    ASSERT_NE(m, nullptr);
    auto* header = mtod(m, struct cmsghdr*);
    // The length counts the 12-byte header and the 5 data bytes, 17 in all. The mbuf's length is
    // rounded up to a multiple of 4, hence 20 below.
    EXPECT_EQ(header->cmsg_len, 17u);
    EXPECT_EQ(header->cmsg_level, 0xFFFF);
    EXPECT_EQ(header->cmsg_type, 7);
    EXPECT_EQ(m->m_len, 20);
    EXPECT_EQ(memcmp(header + 1, data, 5), 0);
    m_freem(m);
    // 224 + 12 = 236 just fills an mbuf. One byte more is rounded up to 228 and no longer fits.
    EXPECT_NE(sbcreatecontrol(data, 224, 1, 0), nullptr);
    EXPECT_EQ(sbcreatecontrol(data, 225, 1, 0), nullptr) << "228 + 12 > 236";
}

TEST_F(SocketBuffers, ImpossibleBufferStatesResetWithTheirText) {
    struct socket* so = socketOf(udpSocket(0));
    struct sockbuf* sb = &so->so_snd;
    // The lock bit is set by hand to create a state that a flush must not meet.
    sb->sb_flags |= SB_LOCK;
    try {
        sbflush(sb);
        // Reached only if the call returns; a reset arrives as a KernelReset exception and skips
        // it.
        FAIL();
    } catch (const KernelReset& r) {
        EXPECT_EQ(r.text, "sbflush: locked");
    }
    // The exception leaves the bit set, so it is cleared before the buffer is used again.
    sb->sb_flags &= ~SB_LOCK;
    try {
        // The buffer is empty, so there is not even one byte to drop.
        sbdrop(sb, 1);
        FAIL();
    } catch (const KernelReset& r) {
        EXPECT_EQ(r.text, "sbdrop");
    }
    // m_get makes an mbuf without a packet header, which sbappendaddr does not accept.
    struct mbuf* plain = m_get(M_DONTWAIT, MT_DATA);
    struct sockaddr a = testdomain_address(1);
    try {
        sbappendaddr(sb, &a, plain, nullptr);
        FAIL();
    } catch (const KernelReset& r) {
        EXPECT_EQ(r.text, "sbappendaddr");
    }
    // The reset came before the buffer took the mbuf, so it still belongs to the test.
    m_freem(plain);
}

TEST_F(SocketBuffers, AListenLimitOfTwoTakesFourAndRefusesTheFifth) {
    int listener = udpSocket(0);
    ops->sock_close(listener);
    listener = ops->sock_socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr a = testdomain_address(9);
    ASSERT_EQ(ops->sock_bind(listener, &a, sizeof a), 0);
    // A connection is refused once the queue length exceeds 3 * limit / 2. For a limit of 2 that
    // is 3, so lengths 0 to 3 still admit one and the fifth attempt, at length 4, fails.
    ASSERT_EQ(ops->sock_listen(listener, 2), 0);
    struct socket* head = socketOf(listener);
    for (int i = 0; i < 4; ++i)
        ASSERT_NE(sonewconn(head, 0), nullptr) << i;
    EXPECT_EQ(head->so_qlen, 4);
    // State 0 means not yet connected, so all four wait on the incomplete queue.
    EXPECT_EQ(head->so_incqlen, 4);
    EXPECT_EQ(sonewconn(head, 0), nullptr);
    EXPECT_EQ(sodropablereq(head), TAILQ_FIRST(&head->so_incomp)) << "a calm listener drops the oldest";
    EXPECT_EQ(ops->sock_close(listener), 0);
}

TEST_F(SocketBuffers, BacklogsBecomeTheQueueLimit) {
    struct Case {
        int backlog, limit;
    };
    // A negative backlog or one above 128 becomes 128; values from 0 to 128 are kept, 0 included.
    for (Case c : {Case{0, 0}, Case{-1, 128}, Case{500, 128}, Case{5, 5}, Case{128, 128}}) {
        int s = ops->sock_socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(ops->sock_listen(s, c.backlog), 0);
        EXPECT_EQ(socketOf(s)->so_qlimit, c.limit) << c.backlog;
        EXPECT_TRUE(socketOf(s)->so_options & SO_ACCEPTCONN);
        ops->sock_close(s);
    }
}

TEST_F(SocketBuffers, ADomainEntryWithoutUserRequestsResetsWithItsIndex) {
    try {
        net_add_domain(&brokendomain);
        FAIL();
    } catch (const KernelReset& r) {
        // The text names entry 1, so entry 0 passed the check before it.
        EXPECT_EQ(r.text, "domaininit: brokensw[1] has no usrreqs!");
    }
}

TEST_F(SocketBuffers, DomainsFindProtocolsAndSetTheHeaderSizes) {
    EXPECT_EQ(get_domains(), &testdomain);
    EXPECT_EQ(pffindproto(AF_INET, 17, SOCK_DGRAM), &testdomain.dom_protosw[0]);
    // Protocol 6 exists in this domain only as a stream, so number and type have to match
    // together.
    EXPECT_EQ(pffindproto(AF_INET, 6, SOCK_DGRAM), nullptr);
    EXPECT_EQ(pffindproto(0, 17, SOCK_DGRAM), nullptr);
    EXPECT_EQ(max_linkhdr, 16);
    // The header room is the sum of the link and protocol parts, and max_datalen is what then
    // remains in a header mbuf.
    EXPECT_EQ(max_hdr, max_linkhdr + max_protohdr);
    EXPECT_EQ(max_datalen, MHLEN - max_hdr);
    EXPECT_EQ(get_maxsockets(), 1536);
    EXPECT_EQ(get_sb_max(), 262144u);
    // The socket limit is looked up in the PROM environment during start-up, and the lookup leaves
    // this line on the console.
    EXPECT_NE(kernel.printed.find("BSDENV: getenv_int kern.ipc.maxsockets\n"), std::string::npos);
}

}  // namespace
