// The shared defaults of the protocols' user-request tables: every stack
// driver that defines a protocol carries its own copy.
#include "net/bsd/sys/protosw.h"
#include "net/bsd/sys/socketvar.h"
#include "prom/driverapi/OsErrno.h"

int pru_accept_notsupp(struct socket*, struct sockaddr**) { return osErrNotSupported; }
int pru_connect_notsupp(struct socket*, struct sockaddr*, struct proc*) { return osErrNotSupported; }
int pru_connect2_notsupp(struct socket*, struct socket*) { return osErrNotSupported; }
int pru_control_notsupp(struct socket*, u_long, caddr_t, struct ifnet*, struct proc*) { return osErrNotSupported; }
int pru_listen_notsupp(struct socket*, struct proc*) { return osErrNotSupported; }
int pru_rcvd_notsupp(struct socket*, int) { return osErrNotSupported; }
int pru_rcvoob_notsupp(struct socket*, struct mbuf*, int) { return osErrNotSupported; }

int pru_sense_null(struct socket* so, struct sense_stat* sb) {
    sb->st_blksize = so->so_snd.sb_hiwat;
    return 0;
}
