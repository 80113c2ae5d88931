// Kernel-event filters of sockets and the option-mbuf operations: present
// with their BSD meaning, though nothing in this system calls them.
#include "net/bsd/sys/event.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/sys/socketvar.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

// Answers kernel-event queries about sockets and carries option values between a flat buffer and
// mbuf chains. Attaching links a knote to the receive or send buffer, and the matching detach must
// use the same buffer; each event filter then recomputes kn_data and returns non-zero when the
// socket is ready. On the option side soopt_getm builds a chain to fit sopt_valsize, soopt_mcopyin
// fills a chain and soopt_mcopyout empties one into the buffer, both advancing sopt_val as they
// go.
static struct filterops solisten_filtops = {1, nullptr, filt_sordetach, filt_solisten};

static struct klist* notes(struct sockbuf* sb) { return reinterpret_cast<struct klist*>(&sb->sb_sel.sel_note); }

// The list and SB_KNOTE change together under splnet, so that the flag is set exactly while the
// list has entries.
static void attachNote(struct sockbuf* sb, struct knote* kn) {
    unsigned s = splnet();
    SLIST_INSERT_HEAD(notes(sb), kn, kn_selnext);
    sb->sb_flags |= SB_KNOTE;
    splx(s);
}

static void detachNote(struct sockbuf* sb, struct knote* kn) {
    unsigned s = splnet();
    // Walks by the address of each link, so the first knote is unlinked like any other; a knote
    // not on the list changes nothing.
    struct knote** at = &SLIST_FIRST(notes(sb));
    while (*at && *at != kn)
        at = &SLIST_NEXT(*at, kn_selnext);
    if (*at)
        *at = SLIST_NEXT(kn, kn_selnext);
    if (SLIST_EMPTY(notes(sb)))
        sb->sb_flags &= ~SB_KNOTE;
    splx(s);
}

int filt_sorattach(struct knote* kn) {
    struct socket* so = kn->kn_so;
    // A listening socket is ready by its completed queue, not by bytes. Its knote still hangs on
    // so_rcv, so filt_sordetach fits both cases.
    if (so->so_options & SO_ACCEPTCONN)
        kn->kn_fop = &solisten_filtops;
    attachNote(&so->so_rcv, kn);
    return 0;
}

void filt_sordetach(struct knote* kn) { detachNote(&kn->kn_so->so_rcv, kn); }

int filt_soread(struct knote* kn, long) {
    struct socket* so = kn->kn_so;
    kn->kn_data = so->so_rcv.sb_cc;
    // End of file counts as ready whatever the low-water mark, and kn_data still tells how many
    // bytes remain to be read.
    if (so->so_state & SS_CANTRCVMORE) {
        kn->kn_flags |= EV_EOF;
        kn->kn_fflags = so->so_error;
        return 1;
    }
    if (so->so_error)
        return 1;
    return kn->kn_data >= so->so_rcv.sb_lowat;
}

int filt_sowattach(struct knote* kn) {
    attachNote(&kn->kn_so->so_snd, kn);
    return 0;
}

void filt_sowdetach(struct knote* kn) { detachNote(&kn->kn_so->so_snd, kn); }

int filt_sowrite(struct knote* kn, long) {
    struct socket* so = kn->kn_so;
    kn->kn_data = sbspace(&so->so_snd);
    if (so->so_state & SS_CANTSENDMORE) {
        kn->kn_flags |= EV_EOF;
        kn->kn_fflags = so->so_error;
        return 1;
    }
    if (so->so_error)
        return 1;
    // Tested after closure and error, so a socket whose connection failed still reports ready
    // instead of staying silent.
    if ((so->so_state & SS_ISCONNECTED) == 0 && (so->so_proto->pr_flags & PR_CONNREQUIRED))
        return 0;
    return kn->kn_data >= so->so_snd.sb_lowat;
}

int filt_solisten(struct knote* kn, long) {
    struct socket* so = kn->kn_so;
    // so_qlen counts both queues, so 5 in all with 2 incomplete gives 3 ready to accept.
    kn->kn_data = so->so_qlen - so->so_incqlen;
    return TAILQ_FIRST(&so->so_comp) != nullptr;
}

// One mbuf, with a cluster when the piece needs it, holding at most sopt_size bytes.
static struct mbuf* optionMbuf(int how, int* sopt_size) {
    struct mbuf* m;
    MGET(m, how, MT_DATA);
    if (m == nullptr)
        return nullptr;
    if (*sopt_size > MLEN) {
        MCLGET(m, how);
        // A cluster that could not be had shows only in the missing M_EXT flag.
        if ((m->m_flags & M_EXT) == 0) {
            m_free(m);
            return nullptr;
        }
        // A piece takes one cluster at most: with MCLBYTES 2048, a size of 3000 gives 2048 here
        // and leaves 952 for the next call.
        m->m_len = min(MCLBYTES, *sopt_size);
    } else {
        m->m_len = min(MLEN, *sopt_size);
    }
    *sopt_size -= m->m_len;
    return m;
}

// Waiting is allowed only on behalf of a process. A zero size still yields one empty mbuf; on
// failure the partial chain is freed and *mp must not be used.
int soopt_getm(struct sockopt* sopt, struct mbuf** mp) {
    int sopt_size = sopt->sopt_valsize;
    int how = sopt->sopt_p ? M_WAIT : M_DONTWAIT;
    struct mbuf* m = optionMbuf(how, &sopt_size);
    if (m == nullptr)
        return osErrNoBufferSpace;
    *mp = m;
    struct mbuf* m_prev = m;
    while (sopt_size) {
        m = optionMbuf(how, &sopt_size);
        if (m == nullptr) {
            m_freem(*mp);
            return osErrNoBufferSpace;
        }
        m_prev->m_next = m;
        m_prev = m;
    }
    return 0;
}

int soopt_mcopyin(struct sockopt* sopt, struct mbuf* m) {
    if (sopt->sopt_val == nullptr)
        return 0;
    // Copies whole mbufs only, so the chain must not be longer than the value.
    while (m && sopt->sopt_valsize >= (size_t)m->m_len) {
        bcopy(sopt->sopt_val, mtod(m, char*), m->m_len);
        sopt->sopt_valsize -= m->m_len;
        sopt->sopt_val = static_cast<char*>(sopt->sopt_val) + m->m_len;
        m = m->m_next;
    }
    if (m)
        Koral_driverReloadRequest("soopt_mcopyin");
    return 0;
}

int soopt_mcopyout(struct sockopt* sopt, struct mbuf* m) {
    struct mbuf* m0 = m;
    size_t valsize = 0;
    if (sopt->sopt_val == nullptr)
        return 0;
    while (m && sopt->sopt_valsize >= (size_t)m->m_len) {
        bcopy(mtod(m, char*), sopt->sopt_val, m->m_len);
        sopt->sopt_valsize -= m->m_len;
        sopt->sopt_val = static_cast<char*>(sopt->sopt_val) + m->m_len;
        valsize += m->m_len;
        m = m->m_next;
    }
    if (m) {
        // The chain is freed only on this path; after success it remains the caller's.
        m_freem(m0);
        return osErrInvalid;
    }
    // The loop counted sopt_valsize down, so it is reset to the bytes delivered: a 200-byte buffer
    // and a chain of 100 and 50 end with 150.
    sopt->sopt_valsize = valsize;
    return 0;
}
