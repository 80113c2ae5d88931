// The mbuf operations of the pool's owner ("bsdEnv"); every other driver
// reaches them through the slots of mb_data.
#pragma once
#include "net/bsd/sys/mbuf.h"

// Declares the operations on mbufs and mbuf chains: taking and freeing buffers, copying, joining,
// splitting and trimming chains, and keeping auxiliary mbufs with a packet. Operations that return
// an mbuf pointer can hand back a different head from the one passed in, so callers go on with the
// result and drop the old pointer.
int m_mballoc(int nmb, int how);
int m_clalloc(int ncl, int how);
caddr_t m_clalloc_wait();
void m_reclaim();
struct mbuf* m_retry(int how, int type);
struct mbuf* m_retryhdr(int how, int type);
struct mbuf* m_mballoc_wait(int caller, int type);
struct mbuf* m_get(int how, int type);
struct mbuf* m_gethdr(int how, int type);
struct mbuf* m_getclr(int how, int type);
struct mbuf* m_free(struct mbuf* m);
void m_freem(struct mbuf* m);
struct mbuf* m_prepend(struct mbuf* m, int len, int how);
struct mbuf* m_copym(struct mbuf* m, int off0, int len, int wait);
struct mbuf* m_copypacket(struct mbuf* m, int how);
void m_copydata(struct mbuf* m, int off, int len, caddr_t cp);
struct mbuf* m_dup(struct mbuf* m, int how);
void m_cat(struct mbuf* m, struct mbuf* n);
void m_adj(struct mbuf* mp, int req_len);
// A null result means the chain is already freed, so callers such as arpintr move on without
// calling m_freem.
struct mbuf* m_pullup(struct mbuf* n, int len);
struct mbuf* m_split(struct mbuf* m0, int len0, int wait);
void m_copyback(struct mbuf* m0, int off, int len, caddr_t cp);
struct mbuf* m_devget(char* buf, int totlen, int off0, struct ifnet* ifp, m_devget_copy_t copy);
struct mbuf* m_pulldown(struct mbuf* m, int off, int len, int* offp);
struct mbuf* m_aux_add(struct mbuf* m, int af, int type);
struct mbuf* m_aux_find(struct mbuf* m, int af, int type);
void m_aux_delete(struct mbuf* m, struct mbuf* victim);
