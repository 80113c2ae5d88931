// "Inet" without UDP or TCP: the transports' tables refuse every socket of
// their type (their init answers "not supported", so the new sock is freed),
// and TCP's start-up and window probe do nothing. The transports' own
// definitions replace these wherever they are linked in.
#include "net/linux/include/af_inet.h"
#include "net/linux/include/layers.h"
#include "prom/driverapi/OsErrno.h"

namespace {
int refuse(sock*) { return -osErrProtocolNotSupported; }
void closeAbsent(sock* sk, int) { sk->state = TCP_CLOSE; }
}  // namespace

#define ABSENT_TRANSPORT(label)                                                                             \
    {sock_wmalloc, sock_rmalloc, sock_wfree, sock_rfree, sock_rspace, sock_wspace, closeAbsent, nullptr,    \
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,     \
     nullptr, refuse, nullptr, nullptr, nullptr, 128, 0, {}, label, 0, 0}

__attribute__((weak)) proto tcp_prot = ABSENT_TRANSPORT("TCP");
__attribute__((weak)) proto udp_prot = ABSENT_TRANSPORT("UDP");

__attribute__((weak)) void tcp_init() {}
__attribute__((weak)) void tcp_send_probe0(sock*) {}
