// The mbuf pool of "bsdEnv" and the mbuf operations behind its slots. All
// mbufs and clusters are taken from the heap once, by mbinit; every change
// of the pool's state happens with interrupts disabled.
#define BSDENV_MBUF_OWNER
#include "net/bsd/env/uipc_mbuf.h"
#include "net/bsd/env/bsdenv.h"
#include "net/bsd/sys/bsd_malloc.h"

namespace {
// m_clalloc takes whole pages and cuts each into two clusters, so 2 * MCLBYTES has to equal this.
constexpr int pageSize = 4096;

// Keeps interrupts off for the length of a scope. The destructor hands back the level saved on
// entry, so sections nest: m_mballoc opens its own inside the one in take_mbuf without ending it.
struct InterruptsOff {
    InterruptsOff() : level(Koral_driverDisableInterrupts()) {}
    ~InterruptsOff() { Koral_driverEnableInterrupts(level); }
    unsigned level;
};

// Takes the head of the free list for a new mbuf of type; 0 when it is empty.
struct mbuf* take_mbuf(int how, int type) {
    struct mbuf* m;
    {
        InterruptsOff off;
        // An empty list gets one attempt to grow. Once mbinit has filled the pool to nmbufs,
        // m_mballoc refuses, as one more would pass the limit, and m stays NULL.
        if (mb_data.mmbfree == NULL)
            m_mballoc(1, how);
        m = mb_data.mmbfree;
        if (m != NULL) {
            mb_data.mmbfree = m->m_next;
            mb_data.mbtypes[MT_FREE]--;
            mb_data.mbtypes[type]++;
        }
    }
    // Off the list, the mbuf belongs to this call alone, so its fields can be set with interrupts
    // back on. m_len is not set: whoever takes an mbuf must do that.
    if (m != NULL) {
        m->m_type = type;
        m->m_next = NULL;
        m->m_nextpkt = NULL;
        m->m_flags = 0;
    }
    return m;
}

struct mbuf* take_header(int how, int type) {
    struct mbuf* m = take_mbuf(how, type);
    if (m != NULL) {
        // The data starts behind the packet header, which leaves MHLEN bytes instead of MLEN.
        // m_pkthdr.len is left for the caller to fill in.
        m->m_data = m->m_pktdat;
        m->m_flags = M_PKTHDR;
        m->m_pkthdr.rcvif = NULL;
        m->m_pkthdr.csum_flags = 0;
        m->m_pkthdr.aux = NULL;
    }
    return m;
}

struct mbuf* take_plain(int how, int type) {
    struct mbuf* m = take_mbuf(how, type);
    if (m != NULL)
        m->m_data = m->m_dat;
    return m;
}

// A second reference to m's external storage.
void ext_add_ref(struct mbuf* m) {
    // A NULL ext_free marks a cluster of the pool, counted in mclrefcnt; m_free makes the same
    // test. Other storage is counted by its owner, through ext_ref if there is one.
    if (m->m_ext.ext_free == NULL) {
        InterruptsOff off;
        mb_data.mclrefcnt[mtocl(m->m_ext.ext_buf)]++;
    } else if (m->m_ext.ext_ref) {
        m->m_ext.ext_ref(m->m_ext.ext_buf, m->m_ext.ext_size);
    }
}

// A header copied from another packet: the same header, its own (empty) aux list.
void copy_pkthdr(struct mbuf* to, const struct mbuf* from) {
    to->m_data = to->m_pktdat;
    to->m_flags = from->m_flags & M_COPYFLAGS;
    to->m_pkthdr = from->m_pkthdr;
    // m_freem frees the aux list with its packet, so two headers sharing one list would free it
    // twice.
    to->m_pkthdr.aux = NULL;
}
}  // namespace

// Adds nmb mbufs to the free list and returns 1, or returns 0 with the pool unchanged when the
// limit or the heap refuses. The second parameter is ignored; the allocation uses M_NOWAIT in
// either mode.
int m_mballoc(int nmb, int) {
    if (nmb + static_cast<int>(mb_data.mbstat.m_mbufs) > mb_data.nmbufs)
        return 0;
    int bytes = (nmb * MSIZE + pageSize - 1) / pageSize * pageSize;
    // The MSIZE - 1 spare bytes let the start move up to a multiple of MSIZE, which must be a
    // power of two for the mask to work. With MSIZE 256, an area at 0x1010 has its first mbuf at
    // 0x1100.
    auto* area = static_cast<char*>(malloc(bytes + MSIZE - 1, M_MBUF, M_NOWAIT));
    if (area == NULL)
        return 0;
    auto* p = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(area) + MSIZE - 1) & ~uintptr_t(MSIZE - 1));
    InterruptsOff off;
    for (int i = 0; i < nmb; ++i) {
        auto* m = reinterpret_cast<struct mbuf*>(p + i * MSIZE);
        m->m_type = MT_FREE;
        m->m_next = mb_data.mmbfree;
        mb_data.mmbfree = m;
    }
    mb_data.mbstat.m_mbufs += nmb;
    mb_data.mbtypes[MT_FREE] += nmb;
    return 1;
}

// ncl counts pages, so the cluster counts rise by 2 * ncl, and mbinit passes NMBCLUSTERS / 2 to
// get NMBCLUSTERS. A refusal is counted in m_drops and returns 0.
int m_clalloc(int ncl, int) {
    InterruptsOff off;
    if (ncl + static_cast<int>(mb_data.mbstat.m_clusters) > mb_data.nmbclusters) {
        mb_data.mbstat.m_drops++;
        return 0;
    }
    auto* area = static_cast<char*>(malloc(ncl * pageSize, M_MBUF, M_NOWAIT));
    if (area == NULL) {
        mb_data.mbstat.m_drops++;
        return 0;
    }
    mb_data.mbutl = area;
    for (int i = 0; i < 2 * ncl; ++i) {
        auto* p = reinterpret_cast<union mcluster*>(area + i * MCLBYTES);
        // A free cluster holds the list link in its own first bytes, so the link is gone once a
        // user writes data there.
        p->mcl_next = mb_data.mclfree;
        mb_data.mclfree = p;
        mb_data.mbstat.m_clfree++;
    }
    mb_data.mbstat.m_clusters += 2 * ncl;
    return 1;
}

// Despite the name it does not sleep: it tries once to grow an empty list, then takes the head or
// returns NULL. The cluster comes with one reference already counted.
caddr_t m_clalloc_wait() {
    Koral_driverPrintf("Gurk\n");
    InterruptsOff off;
    if (mb_data.mclfree == NULL)
        m_clalloc(1, M_DONTWAIT);
    union mcluster* p = mb_data.mclfree;
    if (p != NULL) {
        mb_data.mclrefcnt[mtocl(p)] = 1;
        mb_data.mbstat.m_clfree--;
        mb_data.mclfree = p->mcl_next;
        mb_data.mbstat.m_wait++;
    }
    return reinterpret_cast<caddr_t>(p);
}

// The result is NULL in both modes. M_WAIT adds a call to m_reclaim, which only prints, so a
// second try is up to the caller.
struct mbuf* m_retry(int how, int) {
    if (how == M_WAIT)
        m_reclaim();
    InterruptsOff off;
    mb_data.mbstat.m_drops++;
    return NULL;
}

struct mbuf* m_retryhdr(int how, int type) { return m_retry(how, type); }

void m_reclaim() {
    Koral_driverPrintf("m_reclaim called\n");
}

// The second try for M_WAIT callers. It asks the take functions again with M_DONTWAIT; if that
// fails too, m_retry counts another drop and the result is NULL.
struct mbuf* m_mballoc_wait(int caller, int type) {
    Koral_driverPrintf("potatis\n");
    struct mbuf* m;
    if (caller == MGET_C) {
        m = take_plain(M_DONTWAIT, type);
        if (m == NULL)
            m = m_retry(M_DONTWAIT, type);
    } else if (caller == MGETHDR_C) {
        m = take_header(M_DONTWAIT, type);
        if (m == NULL)
            m = m_retryhdr(M_DONTWAIT, type);
    } else {
        Koral_driverReloadRequest("m_mballoc_wait: invalid caller (%d)", caller);
        return NULL;
    }
    if (m != NULL) {
        InterruptsOff off;
        mb_data.mbstat.m_wait++;
    }
    return m;
}

// M_WAIT can still end in NULL, because the two tries have no sleep between them. Callers must
// test the result in both modes.
struct mbuf* m_get(int how, int type) {
    struct mbuf* m = take_plain(how, type);
    if (m == NULL) {
        m = m_retry(how, type);
        if (m == NULL && how == M_WAIT)
            m = m_mballoc_wait(MGET_C, type);
    }
    return m;
}

struct mbuf* m_gethdr(int how, int type) {
    struct mbuf* m = take_header(how, type);
    if (m == NULL) {
        m = m_retryhdr(how, type);
        if (m == NULL && how == M_WAIT)
            m = m_mballoc_wait(MGETHDR_C, type);
    }
    return m;
}

// Clears all MLEN data bytes, not just a used part; m_len is still the caller's to set, as
// m_copyback does.
struct mbuf* m_getclr(int how, int type) {
    struct mbuf* m = m_get(how, type);
    if (m != NULL)
        memset(mtod(m, caddr_t), 0, MLEN);
    return m;
}

// Frees one mbuf and returns its successor, so a chain can be walked while it is freed. It does
// not touch an aux list; m_freem releases that first.
struct mbuf* m_free(struct mbuf* m) {
    unsigned s = Koral_driverDisableInterrupts();
    if (m->m_type == MT_FREE)
        Koral_driverReloadRequest("freeing free mbuf");
    mb_data.mbtypes[m->m_type]--;
    mb_data.mbtypes[MT_FREE]++;
    // Set before ext_free runs with interrupts on, so that a second m_free of the same mbuf in the
    // meantime meets the type check above.
    m->m_type = MT_FREE;
    if (m->m_flags & M_EXT) {
        if (m->m_ext.ext_free) {
            // The owner of the storage frees it, outside the pool's section.
            Koral_driverEnableInterrupts(s);
            m->m_ext.ext_free(m->m_ext.ext_buf, m->m_ext.ext_size);
            s = Koral_driverDisableInterrupts();
        } else {
            char* ref = &mb_data.mclrefcnt[mtocl(m->m_ext.ext_buf)];
            if (*ref < 1)
                Koral_driverReloadRequest("freeing free cluster");
            // Mbufs made by m_copym or m_split can share a cluster, and only the last reference
            // returns it to the list. From a count of 2, the first free leaves 1 and the data
            // stays valid for the other mbuf.
            if (--*ref == 0) {
                auto* p = reinterpret_cast<union mcluster*>(m->m_ext.ext_buf);
                p->mcl_next = mb_data.mclfree;
                mb_data.mclfree = p;
                mb_data.mbstat.m_clfree++;
            }
        }
    }
    // m_next also links the free list, so the successor has to be read before the next line
    // overwrites it.
    struct mbuf* n = m->m_next;
    m->m_next = mb_data.mmbfree;
    mb_data.mmbfree = m;
    Koral_driverEnableInterrupts(s);
    return n;
}

void m_freem(struct mbuf* m) {
    while (m != NULL) {
        if ((m->m_flags & M_PKTHDR) && m->m_pkthdr.aux) {
            m_freem(m->m_pkthdr.aux);
            m->m_pkthdr.aux = NULL;
        }
        m = m_free(m);
    }
}

// Puts an mbuf with len bytes of room in front of m and returns the new head. On failure the whole
// chain is freed, so the old pointer must not be used as the packet afterwards in either case.
struct mbuf* m_prepend(struct mbuf* m, int len, int how) {
    struct mbuf* mn;
    MGET(mn, how, m->m_type);
    if (mn == NULL) {
        m_freem(m);
        return NULL;
    }
    if (m->m_flags & M_PKTHDR) {
        // The packet header belongs in the first mbuf, so it moves to mn and m loses its flag.
        // Adding len to m_pkthdr.len is left to the caller.
        M_COPY_PKTHDR(mn, m);
        m->m_flags &= ~M_PKTHDR;
    }
    mn->m_next = m;
    m = mn;
    if (m->m_flags & M_PKTHDR) {
        // Placing the data at the end of the mbuf keeps the free room in front, where further
        // headers go.
        if (len < MHLEN)
            MH_ALIGN(m, len);
    } else if (len < MLEN) {
        M_ALIGN(m, len);
    }
    m->m_len = len;
    return m;
}

// Makes one new mbuf for each source mbuf it covers. Inline data is copied, but external storage
// is shared under a further reference, so later writes there show in both chains. m_dup is the one
// that copies everything.
struct mbuf* m_copym(struct mbuf* m, int off0, int len, int wait) {
    int off = off0;
    if (off < 0)
        Koral_driverReloadRequest("m_copym, negative off %d", off);
    if (len < 0)
        Koral_driverReloadRequest("m_copym, negative len %d", len);
    bool copyhdr = off == 0 && (m->m_flags & M_PKTHDR);
    // Offset 25 over mbufs of 10 and 20 bytes stops in the second with off 15.
    while (off > 0) {
        if (m == NULL)
            Koral_driverReloadRequest("m_copym, offset > size of mbuf chain");
        if (off < m->m_len)
            break;
        off -= m->m_len;
        m = m->m_next;
    }
    struct mbuf* top = NULL;
    struct mbuf** np = &top;
    while (len > 0) {
        if (m == NULL) {
            if (len != M_COPYALL)
                Koral_driverReloadRequest("m_copym, length > size of mbuf chain");
            break;
        }
        struct mbuf* n;
        MGET(n, wait, m->m_type);
        *np = n;
        // The link was stored before this test, so it now holds NULL and top is a properly ended
        // chain that can be freed.
        if (n == NULL) {
            m_freem(top);
            InterruptsOff masked;
            mb_data.mbstat.m_mcfail++;
            return NULL;
        }
        if (copyhdr) {
            copy_pkthdr(n, m);
            if (len == M_COPYALL)
                n->m_pkthdr.len -= off0;
            else
                n->m_pkthdr.len = len;
            copyhdr = false;
        }
        n->m_len = min(len, m->m_len - off);
        if (m->m_flags & M_EXT) {
            n->m_data = m->m_data + off;
            ext_add_ref(m);
            n->m_ext = m->m_ext;
            n->m_flags |= M_EXT;
        } else {
            bcopy(mtod(m, caddr_t) + off, mtod(n, caddr_t), n->m_len);
        }
        // M_COPYALL is never reduced: it keeps the loop going to the end of the chain, where the
        // NULL test accepts it as a normal end and not as a length that was too large.
        if (len != M_COPYALL)
            len -= n->m_len;
        off = 0;
        m = m->m_next;
        np = &n->m_next;
    }
    return top;
}

struct mbuf* m_copypacket(struct mbuf* m, int how) { return m_copym(m, 0, M_COPYALL, how); }

// cp must have room for len bytes. A chain that is too short leads to a reload request, not a
// short copy, so m_pulldown adds up the lengths before it calls this.
void m_copydata(struct mbuf* m, int off, int len, caddr_t cp) {
    if (off < 0)
        Koral_driverReloadRequest("m_copydata, negative off %d", off);
    if (len < 0)
        Koral_driverReloadRequest("m_copydata, negative len %d", len);
    while (off > 0) {
        if (m == NULL)
            Koral_driverReloadRequest("m_copydata, offset > size of mbuf chain");
        if (off < m->m_len)
            break;
        off -= m->m_len;
        m = m->m_next;
    }
    while (len > 0) {
        if (m == NULL)
            Koral_driverReloadRequest("m_copydata, length > size of mbuf chain");
        u_int count = min(m->m_len - off, len);
        bcopy(mtod(m, caddr_t) + off, cp, count);
        len -= count;
        cp += count;
        off = 0;
        m = m->m_next;
    }
}

// Copies a whole packet into storage of its own and packs it anew, so the result may have fewer
// mbufs than the source and shares no cluster with it.
struct mbuf* m_dup(struct mbuf* m, int how) {
    if (m == NULL)
        return NULL;
    if (!(m->m_flags & M_PKTHDR))
        Koral_driverReloadRequest("%s: !PKTHDR", "m_dup");
    int remain = m->m_pkthdr.len;
    int moff = 0;
    struct mbuf* top = NULL;
    struct mbuf** p = &top;
    // The second condition gives a packet of length 0 its header mbuf all the same.
    while (remain > 0 || top == NULL) {
        struct mbuf* n;
        if (top == NULL) {
            MGETHDR(n, how, m->m_type);
            if (n != NULL)
                copy_pkthdr(n, m);
        } else {
            MGET(n, how, m->m_type);
        }
        if (n == NULL)
            goto nospace;
        // Taking an mbuf leaves m_len unset, and M_TRAILINGSPACE below counts from it.
        n->m_len = 0;
        if (remain >= MINCLSIZE) {
            MCLGET(n, how);
            if ((n->m_flags & M_EXT) == 0) {
                m_free(n);
                goto nospace;
            }
        }
        *p = n;
        p = &n->m_next;
        while (remain > 0 && M_TRAILINGSPACE(n) > 0) {
            if (m == NULL)
                Koral_driverReloadRequest("%s: bogus m_pkthdr.len", "m_dup");
            if (moff == m->m_len) {
                m = m->m_next;
                moff = 0;
                continue;
            }
            // Source and target advance separately, so a chunk is the least of what the source
            // mbuf still holds, what the target has room for and what the packet still lacks.
            int chunk = min(min(m->m_len - moff, M_TRAILINGSPACE(n)), remain);
            bcopy(mtod(m, caddr_t) + moff, mtod(n, caddr_t) + n->m_len, chunk);
            moff += chunk;
            n->m_len += chunk;
            remain -= chunk;
        }
    }
    return top;
nospace:
    m_freem(top);
    {
        InterruptsOff off;
        mb_data.mbstat.m_mcfail++;
    }
    return NULL;
}

// Takes over chain n: its mbufs are freed once copied, or linked on. A last mbuf with external
// storage is not written to, since others may share it. m_pkthdr.len is not raised here.
void m_cat(struct mbuf* m, struct mbuf* n) {
    while (m->m_next)
        m = m->m_next;
    while (n) {
        if ((m->m_flags & M_EXT) || m->m_data + m->m_len + n->m_len >= &m->m_dat[MLEN]) {
            // Too much to copy: link the rest on.
            m->m_next = n;
            return;
        }
        bcopy(mtod(n, caddr_t), mtod(m, caddr_t) + m->m_len, n->m_len);
        m->m_len += n->m_len;
        n = m_free(n);
    }
}

// A positive req_len trims the head, a negative one the tail. Emptied mbufs stay in the chain with
// m_len 0, so readers have to step over them, as m_pulldown does.
void m_adj(struct mbuf* mp, int req_len) {
    int len = req_len;
    struct mbuf* m = mp;
    if (m == NULL)
        return;
    if (len >= 0) {
        // Trim from the head.
        while (m != NULL && len > 0) {
            // Trimming 10 bytes from lengths 4 and 20 empties the first and leaves 14 in the
            // second, its m_data moved on by 6.
            if (m->m_len <= len) {
                len -= m->m_len;
                m->m_len = 0;
                m = m->m_next;
            } else {
                m->m_len -= len;
                m->m_data += len;
                len = 0;
            }
        }
        // When the chain is shorter than the request, len is the part that could not be removed,
        // so the header shrinks only by what was.
        if (mp->m_flags & M_PKTHDR)
            mp->m_pkthdr.len -= (req_len - len);
        return;
    }
    // Trim from the tail: find the mbuf that keeps the new last byte.
    len = -len;
    int count = 0;
    for (;;) {
        count += m->m_len;
        if (m->m_next == NULL)
            break;
        m = m->m_next;
    }
    if (m->m_len >= len) {
        m->m_len -= len;
        if (mp->m_flags & M_PKTHDR)
            mp->m_pkthdr.len -= len;
        return;
    }
    // From here count is the number of bytes to keep. Trimming 30 from lengths 20, 20 and 10 keeps
    // 20: the first mbuf stays full and the other two become empty.
    count -= len;
    if (count < 0)
        count = 0;
    m = mp;
    if (m->m_flags & M_PKTHDR)
        m->m_pkthdr.len = count;
    for (; m; m = m->m_next) {
        if (m->m_len >= count) {
            m->m_len = count;
            break;
        }
        count -= m->m_len;
    }
    while (m && m->m_next) {
        m = m->m_next;
        m->m_len = 0;
    }
}

// Brings the first len bytes together in the first mbuf, reusing n if it has inline room and a
// successor. The head may change on success, and on failure the chain is freed, so callers must go
// on with the result only.
struct mbuf* m_pullup(struct mbuf* n, int len) {
    struct mbuf* m;
    if ((n->m_flags & M_EXT) == 0 && n->m_data + len < &n->m_dat[MLEN] && n->m_next) {
        if (n->m_len >= len)
            return n;
        m = n;
        n = n->m_next;
        len -= m->m_len;
    } else {
        // The new mbuf may have to carry the packet header, which leaves it MHLEN bytes for data.
        if (len > MHLEN)
            goto bad;
        MGET(m, M_DONTWAIT, n->m_type);
        if (m == NULL)
            goto bad;
        m->m_len = 0;
        if (n->m_flags & M_PKTHDR) {
            M_COPY_PKTHDR(m, n);
            n->m_flags &= ~M_PKTHDR;
        }
    }
    {
        int space = &m->m_dat[MLEN] - (m->m_data + m->m_len);
        do {
            // Takes up to max_protohdr bytes even when len is less, so that a later pullup may
            // find its header in place. With max_protohdr 60, 12 bytes wanted, 100 in n and enough
            // space, 60 move and 40 stay; len drops to -48 and the loop ends.
            int count = min(min(max(len, max_protohdr), space), n->m_len);
            bcopy(mtod(n, caddr_t), mtod(m, caddr_t) + m->m_len, count);
            len -= count;
            m->m_len += count;
            n->m_len -= count;
            space -= count;
            if (n->m_len)
                n->m_data += count;
            else
                n = m_free(n);
        } while (len > 0 && n);
        if (len > 0) {
            // Too short: the header goes with its aux list, the rest below.
            m->m_next = NULL;
            m_freem(m);
            goto bad;
        }
        m->m_next = n;
        return m;
    }
bad:
    m_freem(n);
    {
        InterruptsOff off;
        mb_data.mbstat.m_mpfail++;
    }
    return NULL;
}

// m0 keeps the first len0 bytes and the result holds the rest. Without a packet header, NULL can
// also mean that the cut fell at the very end, besides a short chain or a lack of mbufs.
struct mbuf* m_split(struct mbuf* m0, int len0, int wait) {
    struct mbuf *m, *n;
    u_int len = len0, remain;
    // A cut on a boundary stays in the earlier mbuf. For lengths 10 and 20, a cut at 10 gives len
    // 10 and remain 0 in the first; a cut at 15 gives len 5 and remain 15 in the second.
    for (m = m0; m && len > static_cast<u_int>(m->m_len); m = m->m_next)
        len -= m->m_len;
    if (m == NULL)
        return NULL;
    remain = m->m_len - len;
    if (m0->m_flags & M_PKTHDR) {
        MGETHDR(n, wait, m0->m_type);
        if (n == NULL)
            return NULL;
        n->m_pkthdr.rcvif = m0->m_pkthdr.rcvif;
        n->m_pkthdr.len = m0->m_pkthdr.len - len0;
        m0->m_pkthdr.len = len0;
        if (m->m_flags & M_EXT)
            goto extpacket;
        if (remain > static_cast<u_int>(MHLEN)) {
            // The rest does not fit the new header: it follows in its own
            // mbufs, behind an empty header.
            MH_ALIGN(n, 0);
            n->m_len = 0;
            // Inline data behind a packet header is at most MHLEN bytes, so m is not m0 here and
            // the inner call takes the branch without a header.
            n->m_next = m_split(m, len, wait);
            if (n->m_next == NULL) {
                m_free(n);
                return NULL;
            }
            return n;
        }
        MH_ALIGN(n, remain);
    } else if (remain == 0) {
        n = m->m_next;
        m->m_next = NULL;
        return n;
    } else {
        MGET(n, wait, m->m_type);
        if (n == NULL)
            return NULL;
        M_ALIGN(n, remain);
    }
extpacket:
    if (m->m_flags & M_EXT) {
        n->m_flags |= M_EXT;
        n->m_ext = m->m_ext;
        // Both halves point into the same storage, so no bytes move, but each needs its own
        // reference for m_free to give up.
        ext_add_ref(m);
        n->m_data = m->m_data + len;
    } else {
        bcopy(mtod(m, caddr_t) + len, mtod(n, caddr_t), remain);
    }
    n->m_len = remain;
    m->m_len = len;
    n->m_next = m->m_next;
    m->m_next = NULL;
    return n;
}

// Overwrites the chain from off on and lengthens it where it ends too soon. If no mbuf can be had
// it stops there, and the header covers only what was reached.
void m_copyback(struct mbuf* m0, int off, int len, caddr_t cp) {
    struct mbuf* m = m0;
    int totlen = 0;
    if (m0 == NULL)
        return;
    while (off > m->m_len) {
        off -= m->m_len;
        totlen += m->m_len;
        if (m->m_next == NULL) {
            // Cleared mbufs make the gap between the old end and off read as zeros.
            struct mbuf* n = m_getclr(M_DONTWAIT, m->m_type);
            if (n == NULL)
                goto out;
            n->m_len = min(MLEN, len + off);
            m->m_next = n;
        }
        m = m->m_next;
    }
    while (len > 0) {
        int mlen = min(m->m_len - off, len);
        bcopy(cp, off + mtod(m, caddr_t), mlen);
        cp += mlen;
        len -= mlen;
        // totlen counts from the start of the chain, so the bytes skipped in this mbuf are added
        // to those written.
        mlen += off;
        off = 0;
        totlen += mlen;
        if (len == 0)
            break;
        if (m->m_next == NULL) {
            struct mbuf* n;
            MGET(n, M_DONTWAIT, m->m_type);
            if (n == NULL)
                break;
            n->m_len = min(MLEN, len);
            m->m_next = n;
        }
        m = m->m_next;
    }
out:
    if ((m = m0)->m_flags & M_PKTHDR && m->m_pkthdr.len < totlen)
        m->m_pkthdr.len = totlen;
}

struct mbuf* m_devget(char* buf, int totlen, int off0, struct ifnet* ifp, m_devget_copy_t copy) {
    struct mbuf* m;
    struct mbuf* top = NULL;
    struct mbuf** mp = &top;
    int off = off0, len;
    char* cp = buf;
    // Fixed before cp moves: the copy runs to this end, then wraps to buf for the first off0
    // bytes. With totlen 100 and off0 64 it takes 32 bytes from 68 and then 64 from 0, 96 in all.
    char* epkt = cp + totlen;
    if (off) {
        // A trailer encapsulation: the type and length words lead the data.
        cp += off + 2 * sizeof(u_short);
        totlen -= 2 * sizeof(u_short);
    }
    MGETHDR(m, M_DONTWAIT, MT_DATA);
    if (m == NULL)
        return NULL;
    m->m_pkthdr.rcvif = ifp;
    m->m_pkthdr.len = totlen;
    m->m_len = MHLEN;
    while (totlen > 0) {
        if (top) {
            MGET(m, M_DONTWAIT, MT_DATA);
            if (m == NULL) {
                m_freem(top);
                return NULL;
            }
            m->m_len = MLEN;
        }
        len = min(totlen, epkt - cp);
        if (len >= MINCLSIZE) {
            // Failing to get a cluster does not end the copy: the piece is cut to the mbuf's own
            // size and the loop goes on with the rest.
            MCLGET(m, M_DONTWAIT);
            if (m->m_flags & M_EXT)
                m->m_len = len = min(len, MCLBYTES);
            else
                len = m->m_len;
        } else {
            // A small first piece leaves room for the link header in front.
            if (len < m->m_len) {
                if (top == NULL && len + max_linkhdr <= m->m_len)
                    m->m_data += max_linkhdr;
                m->m_len = len;
            } else {
                len = m->m_len;
            }
        }
        if (copy)
            copy(cp, mtod(m, caddr_t), len);
        else
            bcopy(cp, mtod(m, caddr_t), len);
        cp += len;
        *mp = m;
        mp = &m->m_next;
        totlen -= len;
        if (cp == epkt)
            cp = buf;
    }
    return top;
}

// Returns the mbuf that holds len bytes from off in one piece. Their place in it goes to offp;
// without offp they must lie at the start. On failure the whole chain is freed and NULL returned.
struct mbuf* m_pulldown(struct mbuf* m, int off, int len, int* offp) {
    struct mbuf *n, *o;
    int hlen, tlen, olen;
    if (m == NULL)
        Koral_driverReloadRequest("m == NULL in m_pulldown()");
    if (len > MCLBYTES) {
        m_freem(m);
        return NULL;
    }
    // The mbuf that holds byte off.
    n = m;
    while (n != NULL && off > 0) {
        if (n->m_len > off)
            break;
        off -= n->m_len;
        n = n->m_next;
    }
    while (n != NULL && n->m_len == 0)
        n = n->m_next;
    if (n == NULL) {
        m_freem(m);
        return NULL;
    }
    if ((off == 0 || offp) && len <= n->m_len - off)
        goto ok;
    if (len <= n->m_len - off) {
        // In one mbuf, but the caller wants it at the start of one: split there.
        o = m_copym(n, off, n->m_len - off, M_DONTWAIT);
        // o now has the bytes from off on, copied or shared, so n can be cut back to off without
        // losing them.
        if (o == NULL) {
            m_freem(m);
            return NULL;
        }
        n->m_len = off;
        o->m_next = n->m_next;
        n->m_next = o;
        n = o;
        off = 0;
        goto ok;
    }
    // hlen bytes from n, tlen from the mbufs behind it.
    hlen = n->m_len - off;
    tlen = len - hlen;
    olen = 0;
    for (o = n->m_next; o != NULL; o = o->m_next)
        olen += o->m_len;
    if (hlen + olen < len) {
        m_freem(m);
        return NULL;
    }
    // tlen is above 0 and the chain is long enough, so n->m_next exists. For lengths 30 and 40,
    // off 20 and len 30, hlen is 10 and tlen 20: n grows to 50 and the next mbuf shrinks to 20.
    if ((off == 0 || offp) && M_TRAILINGSPACE(n) >= tlen && M_WRITABLE(n)) {
        m_copydata(n->m_next, 0, tlen, mtod(n, caddr_t) + n->m_len);
        n->m_len += tlen;
        m_adj(n->m_next, tlen);
        goto ok;
    }
    // The same numbers the other way round: 10 bytes move in front of the next mbuf, giving
    // lengths 20 and 50, and the result starts at offset 0.
    if ((off == 0 || offp) && M_LEADINGSPACE(n->m_next) >= hlen && n->m_next->m_len >= tlen &&
        M_WRITABLE(n->m_next)) {
        n->m_next->m_data -= hlen;
        n->m_next->m_len += hlen;
        bcopy(mtod(n, caddr_t) + off, mtod(n->m_next, caddr_t), hlen);
        n->m_len -= hlen;
        n = n->m_next;
        off = 0;
        goto ok;
    }
    // No room at either end: gather into a new mbuf.
    MGET(o, M_DONTWAIT, m->m_type);
    if (o && len > MLEN) {
        MCLGET(o, M_DONTWAIT);
        if ((o->m_flags & M_EXT) == 0) {
            m_free(o);
            o = NULL;
        }
    }
    if (o == NULL) {
        m_freem(m);
        return NULL;
    }
    // In the same example the new mbuf gets 10 + 20 bytes and sits between the other two, so the
    // lengths become 20, 30 and 20.
    o->m_len = hlen;
    bcopy(mtod(n, caddr_t) + off, mtod(o, caddr_t), hlen);
    n->m_len -= hlen;
    m_copydata(n->m_next, 0, tlen, mtod(o, caddr_t) + o->m_len);
    o->m_len += tlen;
    m_adj(n->m_next, tlen);
    o->m_next = n->m_next;
    n->m_next = o;
    n = o;
    off = 0;
ok:
    if (offp)
        *offp = off;
    return n;
}

struct mbuf* m_aux_find(struct mbuf* m, int af, int type) {
    if (!(m->m_flags & M_PKTHDR))
        return NULL;
    for (struct mbuf* n = m->m_pkthdr.aux; n; n = n->m_next) {
        // m_aux_add moves m_data past the tag, so the tag has to be read from m_dat.
        auto* t = reinterpret_cast<struct mauxtag*>(n->m_dat);
        if (t->af == af && t->type == type)
            return n;
    }
    return NULL;
}

struct mbuf* m_aux_add(struct mbuf* m, int af, int type) {
    if (!(m->m_flags & M_PKTHDR))
        return NULL;
    // An entry that already exists for this af and type is returned with its contents; only a new
    // one starts with m_len 0.
    struct mbuf* n = m_aux_find(m, af, type);
    if (n)
        return n;
    MGET(n, M_DONTWAIT, m->m_type);
    if (n == NULL)
        return NULL;
    auto* t = mtod(n, struct mauxtag*);
    t->af = af;
    t->type = type;
    n->m_data += sizeof(struct mauxtag);
    n->m_len = 0;
    n->m_next = m->m_pkthdr.aux;
    m->m_pkthdr.aux = n;
    return n;
}

void m_aux_delete(struct mbuf* m, struct mbuf* victim) {
    if (!(m->m_flags & M_PKTHDR))
        return;
    struct mbuf** link = &m->m_pkthdr.aux;
    for (struct mbuf* n = *link; n; link = &n->m_next, n = n->m_next) {
        // victim is matched by address, so an mbuf that is not on this list is neither unlinked
        // nor freed.
        if (n == victim) {
            *link = n->m_next;
            n->m_next = NULL;
            m_free(n);
            return;
        }
    }
}

void m_print(const struct mbuf* m) {
    for (; m; m = m->m_next)
        Koral_driverPrintf("%p %d,%p,%s\n", static_cast<const void*>(m), m->m_len, static_cast<const void*>(m->m_data),
                           "-");
}

namespace {
// Fills the slots through which these functions are reached in mb_data. It has to follow the
// memset in mbinit, which would wipe them.
void setup_mb_funcs() {
    mb_data.m_adj = m_adj;
    mb_data.m_cat = m_cat;
    mb_data.m_clalloc = m_clalloc;
    mb_data.m_clalloc_wait = m_clalloc_wait;
    mb_data.m_copyback = m_copyback;
    mb_data.m_copydata = m_copydata;
    mb_data.m_copym = m_copym;
    mb_data.m_copypacket = m_copypacket;
    mb_data.m_devget = m_devget;
    mb_data.m_dup = m_dup;
    mb_data.m_free = m_free;
    mb_data.m_freem = m_freem;
    mb_data.m_get = m_get;
    mb_data.m_getclr = m_getclr;
    mb_data.m_gethdr = m_gethdr;
    mb_data.m_mballoc = m_mballoc;
    mb_data.m_mballoc_wait = m_mballoc_wait;
    mb_data.m_prepend = m_prepend;
    mb_data.m_pulldown = m_pulldown;
    mb_data.m_pullup = m_pullup;
    mb_data.m_retry = m_retry;
    mb_data.m_retryhdr = m_retryhdr;
    mb_data.m_split = m_split;
    mb_data.m_aux_add = m_aux_add;
    mb_data.m_aux_find = m_aux_find;
    mb_data.m_aux_delete = m_aux_delete;
}
}  // namespace

void mbinit() {
    // This forgets all lists and counts, so mbinit must come before the first mbuf is taken and
    // not while one is in use. The limits follow at once because m_mballoc and m_clalloc test
    // against them.
    memset(&mb_data, 0, sizeof mb_data);
    mb_data.nmbclusters = NMBCLUSTERS;
    mb_data.nmbufs = NMBUFS;
    setup_mb_funcs();
    mb_data.mbstat.m_msize = MSIZE;
    mb_data.mbstat.m_mclbytes = MCLBYTES;
    mb_data.mbstat.m_minclsize = MINCLSIZE;
    mb_data.mbstat.m_mlen = MLEN;
    mb_data.mbstat.m_mhlen = MHLEN;
    InterruptsOff off;
    if (m_mballoc(NMBUFS, M_DONTWAIT) == 0 || m_clalloc(NMBCLUSTERS / 2, M_DONTWAIT) == 0)
        Koral_driverReloadRequest("mbinit");
    // One count for each cluster, zero while it is free. Interrupts stay off from the filling of
    // the pool to the end, so no handler can take a cluster before its count exists.
    mb_data.mclrefcnt = static_cast<char*>(malloc(NMBCLUSTERS, M_MBUF, M_NOWAIT));
    if (mb_data.mclrefcnt == NULL)
        Koral_driverReloadRequest("mbinit");
    memset(mb_data.mclrefcnt, 0, NMBCLUSTERS);
}
