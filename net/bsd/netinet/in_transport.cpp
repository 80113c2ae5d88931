// "InetProtos"'s protocol switch: the transport protocols' own entries, which
// "IPv4Drv" copies into its switch when the two drivers join.
#include "net/bsd/netinet/in_join.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/netinet/raw_ip.h"
#include "net/bsd/netinet/tcp_var.h"
#include "net/bsd/netinet/udp_var.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsd/sys/socket.h"

namespace {
// Refused by the socket layer: every entry is empty.
struct pr_usrreqs nousrreqs;

// Datagram protocols: each send is one whole message and carries an address. TCP below needs a
// connection instead, but with PR_IMPLOPCL a send may open it.
constexpr short inetFlags = PR_ATOMIC | PR_ADDR;
constexpr short tcpFlags = PR_CONNREQUIRED | PR_IMPLOPCL | PR_WANTRCVD;

struct domain transportdomain;

// Order matters to code that picks an entry by index: the sixth, index 5, has protocol 0 and
// rip_input, and so can serve as the catch-all. The ICMP entry has no input routine here, only raw
// socket handling.
struct protosw inetsw[inetswEntries] = {
    {0, &transportdomain, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     &nousrreqs},
    {SOCK_DGRAM, &transportdomain, IPPROTO_UDP, inetFlags, udp_input, nullptr, udp_ctlinput, ip_ctloutput,
     nullptr, udp_init, nullptr, nullptr, nullptr, &udp_usrreqs},
    {SOCK_STREAM, &transportdomain, IPPROTO_TCP, tcpFlags, tcp_input, nullptr, tcp_ctlinput, tcp_ctloutput,
     nullptr, tcp_init, nullptr, tcp_slowtimo, tcp_drain, &tcp_usrreqs},
    {SOCK_RAW, &transportdomain, IPPROTO_RAW, inetFlags, rip_input, nullptr, rip_ctlinput, rip_ctloutput, nullptr,
     nullptr, nullptr, nullptr, nullptr, &rip_usrreqs},
    {SOCK_RAW, &transportdomain, IPPROTO_ICMP, inetFlags, nullptr, nullptr, nullptr, rip_ctloutput, nullptr,
     nullptr, nullptr, nullptr, nullptr, &rip_usrreqs},
    {SOCK_RAW, &transportdomain, IPPROTO_IP, inetFlags, rip_input, nullptr, nullptr, rip_ctloutput, nullptr,
     rip_init, nullptr, nullptr, nullptr, &rip_usrreqs},
};
}  // namespace

struct domain* ippc_get_domain() {
    // Filled on each call with the same values; the second table pointer is one past the last
    // entry, so a walk ends there.
    transportdomain = {AF_INET, "internet", nullptr, nullptr, nullptr, inetsw, &inetsw[inetswEntries],
                       nullptr, nullptr, 32, sizeof(struct sockaddr_in)};
    return &transportdomain;
}
