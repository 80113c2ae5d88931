// Raw control blocks: one per raw socket, all in one list.
#include "net/bsd/sys/raw_cb.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/domain.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/OsErrno.h"

// Keeps the control blocks of attached raw sockets on one list, which raw input walks to find
// receivers. Attaching reserves buffer space, records socket, family and protocol, then links the
// block; detaching unlinks and frees it. raw_init must run before the first attach.
struct rawcb_list_head rawcb_list;
u_long raw_sendspace = 8192;
u_long raw_recvspace = 8192;

void raw_init(void) { LIST_INIT(&rawcb_list); }

// The caller has put a zeroed block in the socket.
int raw_attach(struct socket* so, int proto) {
    struct rawcb* rp = sotorawcb(so);
    if (rp == nullptr)
        return osErrNoBufferSpace;
    // Reserved before linking, so on failure the block is not on the list and still belongs to the
    // caller.
    int error = soreserve(so, raw_sendspace, raw_recvspace);
    if (error)
        return error;
    rp->rcb_socket = so;
    rp->rcb_proto.sp_family = static_cast<u_short>(so->so_proto->pr_domain->dom_family);
    rp->rcb_proto.sp_protocol = static_cast<u_short>(proto);
    LIST_INSERT_HEAD(&rawcb_list, rp, list);
    return 0;
}

void raw_detach(struct rawcb* rp) {
    struct socket* so = rp->rcb_socket;
    so->so_pcb = nullptr;
    sofree(so);
    LIST_REMOVE(rp, list);
    free(rp, M_PCB);
}

void raw_disconnect(struct rawcb* rp) {
    // While a descriptor still refers to the socket, its block stays linked.
    if (rp->rcb_socket->so_state & SS_NOFDREF)
        raw_detach(rp);
}
