// Socket groups: every stack driver that offers the group option carries its
// own copy. No group can be joined.
#include "net/bsd/sys/socketvar.h"
#include "prom/driverapi/OsErrno.h"

int socket_group;

void socket_group_init(void) { socket_group = -1; }
void socket_group_start(void) {}
int join_socket_group(struct socket*, int) { return osErrSocketGroupJoin; }
