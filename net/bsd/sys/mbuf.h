// Mbufs: 256-byte buffers with optional 2048-byte clusters, the pool record
// `mb_data` of the "bsdEnv" driver, and its operation slots. Every stack
// driver reaches the pool through its own pointer `mb`; the allocation and
// cluster macros below work through it.
#pragma once
#include "net/bsd/sys/bsd_types.h"
#include "prom/driverapi/KoralDriverApi.h"

#define MSIZE 256
#define MCLSHIFT 11
#define MCLBYTES (1 << MCLSHIFT)
#define MLEN (MSIZE - (int)sizeof(struct m_hdr))
#define MHLEN (MLEN - (int)sizeof(struct pkthdr))
#define MINCLSIZE (MHLEN + 1)
#define M_COPYALL 1000000000

#define NMBCLUSTERS 1536
#define NMBUFS 6144

// Flags.
#define M_EXT 0x0001
#define M_PKTHDR 0x0002
#define M_EOR 0x0004
#define M_BCAST 0x0100  // sent or received as link-level broadcast
#define M_MCAST 0x0200  // sent or received as link-level multicast
#define M_COPYFLAGS 0x07FE

// Types.
#define MT_FREE 0
#define MT_DATA 1
#define MT_HEADER 2
#define MT_OOBDATA 7
#define MT_SONAME 8
#define MT_CONTROL 14
#define MT_NTYPES 16

// How: may wait for a buffer (0) or not (1).
#define M_WAIT 0
#define M_DONTWAIT 1

// Callers of m_mballoc_wait.
#define MGETHDR_C 1
#define MGET_C 2

struct ifnet;

struct m_hdr {
    struct mbuf* mh_next;
    struct mbuf* mh_nextpkt;
    caddr_t mh_data;
    int mh_len;
    short mh_type;
    short mh_flags;
};

struct pkthdr {
    struct ifnet* rcvif;
    int len;
    void* header;
    int csum_flags;
    int csum_data;
    struct mbuf* aux;
};

struct m_ext {
    caddr_t ext_buf;
    void (*ext_free)(caddr_t, u_int);
    u_int ext_size;
    void (*ext_ref)(caddr_t, u_int);
};

struct mbuf {
    struct m_hdr m_hdr;
    union {
        struct {
            struct pkthdr MH_pkthdr;
            union {
                struct m_ext MH_ext;
                char MH_databuf[MSIZE - sizeof(struct m_hdr) - sizeof(struct pkthdr)];
            } MH_dat;
        } MH;
        char M_databuf[MSIZE - sizeof(struct m_hdr)];
    } M_dat;
};

#define m_next m_hdr.mh_next
#define m_len m_hdr.mh_len
#define m_data m_hdr.mh_data
#define m_type m_hdr.mh_type
#define m_flags m_hdr.mh_flags
#define m_nextpkt m_hdr.mh_nextpkt
#define m_act m_nextpkt
#define m_pkthdr M_dat.MH.MH_pkthdr
#define m_ext M_dat.MH.MH_dat.MH_ext
#define m_pktdat M_dat.MH.MH_dat.MH_databuf
#define m_dat M_dat.M_databuf

union mcluster {
    union mcluster* mcl_next;
    char mcl_buf[MCLBYTES];
};

// An auxiliary mbuf of a packet header begins with its tag.
struct mauxtag {
    int af;
    int type;
};

struct mbstat {
    u_long m_mbufs;      // mbufs obtained
    u_long m_clusters;   // clusters obtained
    u_long m_spare;
    u_long m_clfree;     // free clusters
    u_long m_drops;      // allocation failures
    u_long m_wait;
    u_long m_drain;
    u_long m_mcfail;     // copy failures
    u_long m_mpfail;     // pull-up failures
    u_long m_msize;
    u_long m_mclbytes;
    u_long m_minclsize;
    u_long m_mlen;
    u_long m_mhlen;
};

typedef void (*m_devget_copy_t)(char* from, caddr_t to, u_int len);

struct mb_data {
    u_long mb_unused0;
    u_long mb_unused1;
    int mb_max_linkhdr;
    int mb_max_protohdr;
    int mb_max_hdr;
    int mb_max_datalen;
    struct mbstat mbstat;
    u_long mbtypes[MT_NTYPES];  // mbufs by type; [MT_FREE] counts free mbufs
    u_long mb_unused36;
    caddr_t mbutl;              // start of the cluster area
    char* mclrefcnt;            // one reference count byte per cluster
    union mcluster* mclfree;
    struct mbuf* mmbfree;
    int nmbclusters;
    int nmbufs;
    u_long mb_unused43;
    // Operation slots (44 to 70).
    void (*m_adj)(struct mbuf*, int);
    void (*m_cat)(struct mbuf*, struct mbuf*);
    int (*m_clalloc)(int, int);
    caddr_t (*m_clalloc_wait)(void);
    void (*m_copyback)(struct mbuf*, int, int, caddr_t);
    void (*m_copydata)(struct mbuf*, int, int, caddr_t);
    struct mbuf* (*m_copym)(struct mbuf*, int, int, int);
    struct mbuf* (*m_copypacket)(struct mbuf*, int);
    struct mbuf* (*m_devget)(char*, int, int, struct ifnet*, m_devget_copy_t);
    struct mbuf* (*m_dup)(struct mbuf*, int);
    struct mbuf* (*m_free)(struct mbuf*);
    void (*m_freem)(struct mbuf*);
    struct mbuf* (*m_get)(int, int);
    struct mbuf* (*m_getclr)(int, int);
    struct mbuf* (*m_gethdr)(int, int);
    int (*m_mballoc)(int, int);
    struct mbuf* (*m_mballoc_wait)(int, int);
    struct mbuf* (*m_prepend)(struct mbuf*, int, int);
    struct mbuf* (*m_pulldown)(struct mbuf*, int, int, int*);
    void* mb_slot63;
    struct mbuf* (*m_pullup)(struct mbuf*, int);
    struct mbuf* (*m_retry)(int, int);
    struct mbuf* (*m_retryhdr)(int, int);
    struct mbuf* (*m_split)(struct mbuf*, int, int);
    struct mbuf* (*m_aux_add)(struct mbuf*, int, int);
    struct mbuf* (*m_aux_find)(struct mbuf*, int, int);
    void (*m_aux_delete)(struct mbuf*, struct mbuf*);
};

#if defined(__i386__)
static_assert(sizeof(struct mbuf) == 256, "an mbuf is 256 bytes");
static_assert(offsetof(struct mbuf, m_pkthdr) == 20, "the packet header follows the mbuf header");
static_assert(offsetof(struct mbuf, m_ext) == 44, "external storage lies behind the packet header");
static_assert(MLEN == 236 && MHLEN == 212 && MINCLSIZE == 213, "mbuf data areas");
static_assert(sizeof(struct mb_data) == 71 * 4, "mb_data is 71 words");
static_assert(offsetof(struct mb_data, mbstat) == 6 * 4, "mb_data layout");
static_assert(offsetof(struct mb_data, mbtypes) == 20 * 4, "mb_data layout");
static_assert(offsetof(struct mb_data, mbutl) == 37 * 4, "mb_data layout");
static_assert(offsetof(struct mb_data, nmbclusters) == 41 * 4, "mb_data layout");
static_assert(offsetof(struct mb_data, m_adj) == 44 * 4, "mb_data slot 44");
static_assert(offsetof(struct mb_data, m_free) == 54 * 4, "mb_data slot 54");
static_assert(offsetof(struct mb_data, m_get) == 56 * 4, "mb_data slot 56");
static_assert(offsetof(struct mb_data, mb_slot63) == 63 * 4, "mb_data slot 63");
static_assert(offsetof(struct mb_data, m_aux_delete) == 70 * 4, "mb_data slot 70");
#endif

// This driver's pool record (zero until "bsdEnv" fills the one it owns) and the
// pointer through which every mbuf operation goes.
extern struct mb_data mb_data;
extern struct mb_data* mb;

#define max_linkhdr (mb->mb_max_linkhdr)
#define max_protohdr (mb->mb_max_protohdr)
#define max_hdr (mb->mb_max_hdr)
#define max_datalen (mb->mb_max_datalen)

#define mtod(m, t) ((t)((m)->m_data))
#define mtocl(x) ((int)(((caddr_t)(x) - mb->mbutl) >> MCLSHIFT))

#define MGET(m, how, type) ((m) = (mb->m_get)((how), (type)))
#define MGETHDR(m, how, type) ((m) = (mb->m_gethdr)((how), (type)))
#define MFREE(m, n) ((n) = (mb->m_free)(m))

// Attaches a pool cluster to m; without one m stays as it is (no M_EXT).
static inline void mclget(struct mbuf* m, int how) {
    unsigned s = Koral_driverDisableInterrupts();
    union mcluster* p = mb->mclfree;
    if (p == NULL) {
        Koral_driverEnableInterrupts(s);
        (mb->m_clalloc)(1, how);
        s = Koral_driverDisableInterrupts();
        p = mb->mclfree;
    }
    if (p != NULL) {
        ++mb->mclrefcnt[mtocl(p)];
        mb->mbstat.m_clfree--;
        mb->mclfree = p->mcl_next;
    }
    Koral_driverEnableInterrupts(s);
    if (p == NULL && how == M_WAIT)
        p = (union mcluster*)(mb->m_clalloc_wait)();
    if (p != NULL) {
        m->m_data = m->m_ext.ext_buf = (caddr_t)p;
        m->m_flags |= M_EXT;
        m->m_ext.ext_free = NULL;
        m->m_ext.ext_ref = NULL;
        m->m_ext.ext_size = MCLBYTES;
    }
}
#define MCLGET(m, how) mclget((m), (how))

// Whether the data of m may be written in place (a shared cluster may not).
#define M_WRITABLE(m) \
    (!((m)->m_flags & M_EXT) || ((m)->m_ext.ext_free == NULL && mb->mclrefcnt[mtocl((m)->m_ext.ext_buf)] == 1))

// Puts len bytes of data at the end of a new mbuf's area, long-aligned.
#define M_ALIGN(m, len) ((m)->m_data += (MLEN - (len)) & ~(int)(sizeof(long) - 1))
#define MH_ALIGN(m, len) ((m)->m_data += (MHLEN - (len)) & ~(int)(sizeof(long) - 1))

#define M_LEADINGSPACE(m)                                                        \
    ((m)->m_flags & M_EXT ? 0                                                    \
     : (m)->m_flags & M_PKTHDR ? (int)((m)->m_data - (m)->m_pktdat)              \
                               : (int)((m)->m_data - (m)->m_dat))
#define M_TRAILINGSPACE(m)                                                                   \
    ((m)->m_flags & M_EXT ? (int)((m)->m_ext.ext_buf + (m)->m_ext.ext_size -                 \
                                  ((m)->m_data + (m)->m_len))                                \
                          : (int)(&(m)->m_dat[MLEN] - ((m)->m_data + (m)->m_len)))

// Room for plen more bytes in front of m's data, in m or in a new mbuf.
#define M_PREPEND(m, plen, how)                              \
    do {                                                     \
        if (M_LEADINGSPACE(m) >= (plen)) {                   \
            (m)->m_data -= (plen);                           \
            (m)->m_len += (plen);                            \
        } else                                               \
            (m) = (mb->m_prepend)((m), (plen), (how));         \
        if ((m) && (m)->m_flags & M_PKTHDR)                  \
            (m)->m_pkthdr.len += (plen);                     \
    } while (0)

// Moves the packet header of from to to (its data pointer to the header's area).
#define M_COPY_PKTHDR(to, from)                              \
    do {                                                     \
        (to)->m_data = (to)->m_pktdat;                       \
        (to)->m_flags = (from)->m_flags & M_COPYFLAGS;       \
        (to)->m_pkthdr = (from)->m_pkthdr;                   \
        (from)->m_pkthdr.aux = NULL;                         \
    } while (0)

// Prints each mbuf of a chain: address, length, data pointer.
void m_print(const struct mbuf* m);

#ifndef BSDENV_MBUF_OWNER
// Outside the pool's own source every mbuf operation is a call of its slot
// (written "(mb->slot)(...)" so that the names below do not expand in it).
#define m_adj(m, len) ((mb->m_adj)((m), (len)))
#define m_cat(m, n) ((mb->m_cat)((m), (n)))
#define m_copyback(m, off, len, cp) ((mb->m_copyback)((m), (off), (len), (cp)))
#define m_copydata(m, off, len, cp) ((mb->m_copydata)((m), (off), (len), (cp)))
#define m_copym(m, off, len, how) ((mb->m_copym)((m), (off), (len), (how)))
#define m_copy(m, off, len) ((mb->m_copym)((m), (off), (len), M_DONTWAIT))
#define m_copypacket(m, how) ((mb->m_copypacket)((m), (how)))
#define m_devget(buf, len, off, ifp, copy) ((mb->m_devget)((buf), (len), (off), (ifp), (copy)))
#define m_dup(m, how) ((mb->m_dup)((m), (how)))
#define m_free(m) ((mb->m_free)(m))
#define m_freem(m) ((mb->m_freem)(m))
#define m_get(how, type) ((mb->m_get)((how), (type)))
#define m_getclr(how, type) ((mb->m_getclr)((how), (type)))
#define m_gethdr(how, type) ((mb->m_gethdr)((how), (type)))
#define m_prepend(m, len, how) ((mb->m_prepend)((m), (len), (how)))
#define m_pulldown(m, off, len, offp) ((mb->m_pulldown)((m), (off), (len), (offp)))
#define m_pullup(m, len) ((mb->m_pullup)((m), (len)))
#define m_split(m, len, how) ((mb->m_split)((m), (len), (how)))
#define m_aux_add(m, af, type) ((mb->m_aux_add)((m), (af), (type)))
#define m_aux_find(m, af, type) ((mb->m_aux_find)((m), (af), (type)))
#define m_aux_delete(m, aux) ((mb->m_aux_delete)((m), (aux)))
#endif
