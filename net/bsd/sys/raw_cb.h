// Raw sockets: the control block that matches datagrams by protocol and
// address, the list of all blocks and the generic raw user requests.
#pragma once
#include "net/bsd/sys/bsd_queue.h"
#include "net/bsd/sys/bsd_types.h"

struct mbuf;
struct socket;
struct sockaddr;
struct pr_usrreqs;

struct sockproto {
    u_short sp_family;
    u_short sp_protocol;
};

struct rawcb {
    LIST_ENTRY(rawcb) list;
    struct socket* rcb_socket;
    struct sockaddr* rcb_faddr;  // foreign address, or null
    struct sockaddr* rcb_laddr;  // local address, or null
    struct sockproto rcb_proto;
};

#if defined(__i386__)
static_assert(sizeof(struct rawcb) == 24, "a raw control block is 24 bytes");
#endif

#define sotorawcb(so) ((struct rawcb*)(so)->so_pcb)

LIST_HEAD(rawcb_list_head, rawcb);
extern struct rawcb_list_head rawcb_list;
extern u_long raw_sendspace;
extern u_long raw_recvspace;
extern struct pr_usrreqs raw_usrreqs;

void raw_init(void);
int raw_attach(struct socket* so, int proto);
void raw_detach(struct rawcb* rp);
void raw_disconnect(struct rawcb* rp);
void raw_input(struct mbuf* m, struct sockproto* proto, struct sockaddr* src, struct sockaddr* dst);
void raw_ctlinput(int cmd, struct sockaddr* arg, void* dummy);
