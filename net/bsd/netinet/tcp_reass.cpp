// The reassembly queue of out-of-order segments, option parsing and the
// removal of an urgent byte from the stream.
#include <string.h>
#include "net/bsd/netinet/tcp_var.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/socket/sol.h"

namespace {
// Holds segments that arrived ahead of their turn, hands them to the receive buffer once the gap
// closes, and parses TCP options. tcp_reass passes a new segment to enqueue, which keeps the
// t_segq list sorted by sequence number and free of overlap, and then delivers from the head while
// the first entry starts at rcv_nxt. An entry owns its mbuf chain until that chain is appended or
// freed. Option parsing leaves its results in the control block and in the tcpopt.
void freeEntry(struct tseg_qent* q) {
    LIST_REMOVE(q, tqe_q);
    m_freem(q->tqe_m);
    free(q, M_TSEGQ);
}

// Links te behind p. The old successor's back pointer must move to te before p is pointed at te.
void insertAfter(struct tseg_qent* p, struct tseg_qent* te) {
    te->tqe_q.le_next = p->tqe_q.le_next;
    if (te->tqe_q.le_next)
        te->tqe_q.le_next->tqe_q.le_prev = &te->tqe_q.le_next;
    p->tqe_q.le_next = te;
    te->tqe_q.le_prev = &p->tqe_q.le_next;
}

// Queues the segment (th_seq in host order), trimming what neighbours cover.
// Answers false when the segment was all duplicate or no entry was free.
bool enqueue(struct tcpcb* tp, struct tcphdr* th, int* tlenp, struct mbuf* m) {
    // Allocated before any trimming, so a failure leaves the queue as it was. The segment itself
    // is freed on both false returns.
    auto* te = static_cast<struct tseg_qent*>(malloc(sizeof(struct tseg_qent), M_TSEGQ, M_NOWAIT));
    if (te == nullptr) {
        tcpstat.tcps_rcvmemdrop++;
        m_freem(m);
        return false;
    }
    struct tseg_qent* p = nullptr;
    struct tseg_qent* q = LIST_FIRST(&tp->t_segq);
    // Stops at the first entry that starts after the new segment, so p starts at or before it; an
    // equal start goes to p.
    for (; q && !SEQ_GT(q->tqe_th->th_seq, th->th_seq); q = LIST_NEXT(q, tqe_q))
        p = q;
    if (p) {
        // Bytes of the new segment that p already holds. With p at 1000 for 100 bytes and a
        // segment at 1060, covered is 40: a length of 30 is all duplicate, while a length of 100
        // becomes 60 bytes at 1100.
        int covered = int(p->tqe_th->th_seq + p->tqe_len - th->th_seq);
        if (covered > 0) {
            if (covered >= *tlenp) {
                tcpstat.tcps_rcvduppack++;
                tcpstat.tcps_rcvdupbyte += *tlenp;
                m_freem(m);
                free(te, M_TSEGQ);
                return false;
            }
            m_adj(m, covered);
            *tlenp -= covered;
            th->th_seq += covered;
        }
    }
    tcpstat.tcps_rcvoopack++;
    tcpstat.tcps_rcvoobyte += *tlenp;
    while (q) {
        // A new segment of 200 bytes at 1000 overlaps an entry at 1150 by 50. An entry of 100
        // bytes is cut to 50 at 1200; one of 50 or fewer is freed and the next is tried.
        int over = int(th->th_seq + *tlenp - q->tqe_th->th_seq);
        if (over <= 0)
            break;
        if (over < q->tqe_len) {
            q->tqe_th->th_seq += over;
            q->tqe_len -= over;
            m_adj(q->tqe_m, over);
            break;
        }
        struct tseg_qent* next = LIST_NEXT(q, tqe_q);
        freeEntry(q);
        q = next;
    }
    te->tqe_m = m;
    // Only the pointer is kept, so the header must outlive the entry.
    te->tqe_th = th;
    te->tqe_len = *tlenp;
    if (p == nullptr)
        LIST_INSERT_HEAD(&tp->t_segq, te, tqe_q);
    else
        insertAfter(p, te);
    return true;
}
}  // namespace

int tcp_reass(struct tcpcb* tp, struct tcphdr* th, int* tlenp, struct mbuf* m) {
    // A null th queues nothing and only tries to deliver what is already waiting.
    if (th && !enqueue(tp, th, tlenp, m))
        return 0;
    struct socket* so = tp->t_inpcb->inp_socket;
    if (!TCPS_HAVEESTABLISHED(tp->t_state))
        return 0;
    struct tseg_qent* q = LIST_FIRST(&tp->t_segq);
    // The head is the lowest sequence number, so if it is not rcv_nxt there is still a gap.
    if (q == nullptr || q->tqe_th->th_seq != tp->rcv_nxt)
        return 0;
    int flags = 0;
    do {
        tp->rcv_nxt += q->tqe_len;
        // Overwritten on each turn, so the result is the FIN bit of the last segment delivered.
        flags = q->tqe_th->th_flags & TH_FIN;
        struct tseg_qent* next = LIST_NEXT(q, tqe_q);
        LIST_REMOVE(q, tqe_q);
        // A reader that has shut down gets no data, yet rcv_nxt still advances over it.
        if (so->so_state & SS_CANTRCVMORE)
            m_freem(q->tqe_m);
        else
            sbappend(&so->so_rcv, q->tqe_m);
        free(q, M_TSEGQ);
        q = next;
    } while (q && q->tqe_th->th_seq == tp->rcv_nxt);
    sorwakeup(so);
    return flags;
}

void tcp_dooptions(struct tcpcb* tp, u_char* cp, int cnt, struct tcphdr* th, struct tcpopt* to) {
    bool syn = th->th_flags & TH_SYN;
    int offer = -1;
    for (int optlen; cnt > 0; cnt -= optlen, cp += optlen) {
        int opt = cp[0];
        if (opt == TCPOPT_EOL)
            break;
        if (opt == TCPOPT_NOP) {
            // The loop's own step uses optlen, so it must be set before continue.
            optlen = 1;
            continue;
        }
        if (cnt < 2)
            break;
        optlen = cp[1];
        // A length of 0 would keep the loop in place, and one beyond cnt would read past the
        // options.
        if (optlen < 2 || optlen > cnt)
            break;
        switch (opt) {
        case TCPOPT_MAXSEG:
            // Bytes 5 and 180 give 5 * 256 + 180 = 1460. Outside a SYN the option is skipped.
            if (optlen == TCPOLEN_MAXSEG && syn)
                offer = cp[2] << 8 | cp[3];
            break;
        case TCPOPT_WINDOW:
            if (optlen == TCPOLEN_WINDOW && syn) {
                tp->t_flags |= TF_RCVD_SCALE;
                tp->requested_s_scale = u_char(min(cp[2], u_int(TCP_MAX_WINSHIFT)));
            }
            break;
        case TCPOPT_TIMESTAMP:
            if (optlen == TCPOLEN_TIMESTAMP) {
                uint32_t value, echo;
                // Options have no guaranteed alignment, hence the copy.
                memcpy(&value, cp + 2, 4);
                memcpy(&echo, cp + 6, 4);
                to->to_flags |= TOF_TS;
                to->to_tsval = ntohl(value);
                to->to_tsecr = ntohl(echo);
                if (syn) {
                    tp->t_flags |= TF_RCVD_TSTMP;
                    tp->ts_recent = to->to_tsval;
                    tp->ts_recent_age = ticks;
                }
            }
            break;
        default:  // connection counts are never requested here
            break;
        }
    }
    // After every option: the segment size depends on the timestamps agreed.
    if (offer >= 0)
        tcp_mss(tp, offer);
}

void tcp_pulloutofband(struct socket* so, struct tcphdr* th, struct mbuf* m, int off) {
    // Index of the urgent byte from the chain's start: off 0 and th_urp 3 give 2. If the first
    // mbuf holds 2 bytes, the remainder is 0, the first byte of the next.
    int cnt = off + th->th_urp - 1;
    for (; m && cnt >= 0; m = m->m_next) {
        if (m->m_len > cnt) {
            char* cp = mtod(m, caddr_t) + cnt;
            struct tcpcb* tp = sototcpcb(so);
            tp->t_iobc = *cp;
            tp->t_oobflags |= TCPOOB_HAVEDATA;
            memmove(cp, cp + 1, size_t(m->m_len - cnt - 1));
            m->m_len--;
            if (m->m_flags & M_PKTHDR)
                m->m_pkthdr.len--;
            return;
        }
        cnt -= m->m_len;
    }
}
