// "IPv4Drv"'s protocol switch and Internet domain: forwarding wrappers into
// the transport driver's switch, the option hooks, the output entry of the
// transport protocols and the fixed answers of the absent IP features.
#include "net/bsd/netinet/in_join.h"
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/sys/callout.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsd/sys/route.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsd/routing/nf.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

// Joins two drivers into one Internet protocol switch. ipv4_join records the transport driver's
// domain and switch, fills open slots of inetsw from it and hands back this side's domain and
// function table. After that, input for UDP, TCP and raw sockets goes through small wrappers to
// the same-numbered entry of lu_inetsw, while ICMP input is handled on this side. Outgoing packets
// of the transport protocols enter through ipua_ip_output. The join must come before any packet or
// socket option, since the wrappers use lu_inetsw without a check.
int in_inithead(void** head, int off);

struct domain* lu_inetdomain;
// Null until ipv4_join and again after in_proto_zero_statics.
struct protosw* lu_inetsw;

namespace {
constexpr u_char unitServiceType = 0x3a;
constexpr int sgJoinOption = 0x1012;
constexpr int sgOtherOption = 0x1013;

// A control-input line at most once a second: ICMP errors from any host would
// otherwise keep the polled console busy.
struct RateLimitedLine {
    const char* text;
    long lastSecond;
    // Lets the first call print even if time_second still equals the initial lastSecond of 0.
    // Calls in seconds 7, 7 and 8 then give two lines.
    bool printed;
    void print() {
        long now = time_second;
        if (printed && now == lastSecond)
            return;
        printed = true;
        lastSecond = now;
        Koral_driverPrintf("%s", text);
    }
};
RateLimitedLine tcpCtlLine = {"tcp_ctlinput: called\n", 0, false};
RateLimitedLine rawCtlLine = {"raw_raw_ctlinput: called\n", 0, false};

void udp_input(struct mbuf* m, int off, int proto) { lu_inetsw[1].pr_input(m, off, proto); }
void udp_ctlinput(int cmd, struct sockaddr* sa, void* vip) { lu_inetsw[1].pr_ctlinput(cmd, sa, vip); }
void tcp_input(struct mbuf* m, int off, int proto) { lu_inetsw[2].pr_input(m, off, proto); }
void tcp_ctlinput(int cmd, struct sockaddr* sa, void* vip) {
    tcpCtlLine.print();
    lu_inetsw[2].pr_ctlinput(cmd, sa, vip);
}
void raw_raw_input(struct mbuf* m, int off, int proto) { lu_inetsw[3].pr_input(m, off, proto); }
void raw_raw_ctlinput(int cmd, struct sockaddr* sa, void* vip) {
    rawCtlLine.print();
    lu_inetsw[3].pr_ctlinput(cmd, sa, vip);
}
void raw_wild_input(struct mbuf* m, int off, int proto) { lu_inetsw[5].pr_input(m, off, proto); }

// Socket-group options: 0 when taken (the error in *error), -1 otherwise.
int sg_ctloutput(struct socket* so, struct sockopt* sopt, int* error) {
    *error = 0;
    if (sopt->sopt_dir != SOPT_SET)
        return -1;
    if (sopt->sopt_name == sgJoinOption) {
        int group = 0;
        *error = sooptcopyin(sopt, &group, sizeof group, sizeof group);
        if (*error == 0)
            *error = join_socket_group(so, group);
        return 0;
    }
    if (sopt->sopt_name == sgOtherOption) {
        *error = osErrSocketGroupOption;
        return 0;
    }
    return -1;
}

// Options not taken by sg_ctloutput go straight to the IP layer, unlike those of the raw entries,
// which go to the transport switch.
int udp_ctloutput_ipua_hook(struct socket* so, struct sockopt* sopt) {
    int error;
    if (sg_ctloutput(so, sopt, &error) == 0)
        return error;
    return _ip_ctloutput(so, sopt);
}
// A switch slot calls its handler without an index, so the entry number is a template argument and
// each raw entry gets its own function.
template <int entry>
int rip_ctloutput_ipua_hook(struct socket* so, struct sockopt* sopt) {
    int error;
    if (sg_ctloutput(so, sopt, &error) == 0)
        return error;
    return lu_inetsw[entry].pr_ctloutput(so, sopt);
}

constexpr short inetFlags = PR_ATOMIC | PR_ADDR;
constexpr short tcpFlags = PR_CONNREQUIRED | PR_IMPLOPCL | PR_WANTRCVD;
}  // namespace

// The wrappers, the raw option hooks and ipv4_join address entries by number, so both switches
// must keep the same order. Entry 0 carries the init, slow timer and drain of IP itself. Some of
// the null slots are filled by the join.
struct protosw inetsw[inetswEntries] = {
    {0, &inetdomain, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, ip_init, nullptr, ip_slowtimo, ip_drain,
     nullptr},
    {SOCK_DGRAM, &inetdomain, IPPROTO_UDP, inetFlags, udp_input, nullptr, udp_ctlinput, udp_ctloutput_ipua_hook,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {SOCK_STREAM, &inetdomain, IPPROTO_TCP, tcpFlags, tcp_input, nullptr, tcp_ctlinput, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr},
    {SOCK_RAW, &inetdomain, IPPROTO_RAW, inetFlags, raw_raw_input, nullptr, raw_raw_ctlinput,
     rip_ctloutput_ipua_hook<3>, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {SOCK_RAW, &inetdomain, IPPROTO_ICMP, inetFlags, icmp_input, nullptr, nullptr, rip_ctloutput_ipua_hook<4>,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {SOCK_RAW, &inetdomain, IPPROTO_IP, inetFlags, raw_wild_input, nullptr, nullptr, rip_ctloutput_ipua_hook<5>,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The end pointer lies one past the last entry. The routing key starts 32 bits into a sockaddr_in,
// after its length, family and port.
struct domain inetdomain = {AF_INET, "internet", nullptr, nullptr, nullptr, inetsw, &inetsw[inetswEntries],
                            nullptr, in_inithead, 32, sizeof(struct sockaddr_in)};

// The IP server units of interfaces of type 0x3a: none exist here, so every
// hook is a fixed answer.
void ip_unit_init(void) {}
void ip_unit_start(void) {}
void _set_unit(void) {}
void _clear_unit(void) {}
int _get_ips_units(void) { return 0; }
int _my_unit(void) { return 0; }
int _addr2unit(uint32_t) { return -1; }
// Leaves the mbuf alone; ipua_ip_output frees it after the call.
int pea_output(struct mbuf*, int, int, int) { return 0; }
void pea_forward_frame(struct mbuf*) {}

// The transport protocols get this entry in place of _ip_output. It fills an empty route cache
// first so that the interface type can be checked; a null ro skips both steps. On the unit path
// the packet is freed whatever the answer.
int ipua_ip_output(struct mbuf* m, struct mbuf* opt, struct route* ro, int flags, struct ip_moptions* imo) {
    struct ip* ip = mtod(m, struct ip*);
    if (ro && ro->ro_rt == nullptr) {
        struct sockaddr_in dst = in_sockaddr(ip->ip_dst);
        memcpy(&ro->ro_dst, &dst, sizeof dst);
        // Ignoring RTF_PRCLONING finds the route without cloning a host route for the destination.
        rtalloc_ign(ro, RTF_PRCLONING);
    }
    if (ro && ro->ro_rt && ro->ro_rt->rt_ifp && ro->ro_rt->rt_ifp->if_type == unitServiceType) {
        int unit = _addr2unit(ip->ip_dst);
        if (imo) {
            m_freem(m);
            return osErrAddressNotAvailable;
        }
        int answer = pea_output(m, flags, unit, ro->ro_rt->rt_ifp->if_index);
        m_freem(m);
        return answer;
    }
    return _ip_output(m, opt, ro, flags, imo);
}

// The initialisers are positional, so their order must follow struct ipv4_funcs. The address list
// is passed by pointer, so the other driver sees later changes to it.
const struct ipv4_funcs ipv4_funcs = {
    _in_control,  ipua_ip_output, _ip_ctloutput, _ip_srcroute,  _ip_stripoptions, _iptime,
    _ip_savecontrol, _ip_freemoptions, _icmp_error, _in_ifscrub, _in_ifadown,  _in_localaddr,
    _in_broadcast, &in_ifaddrhead, inetctlerrmap, _arp_ifinit, _arpresolve,
};

int ipv4_join(struct ipua_join* join) {
    lu_inetdomain = join->domain;
    lu_inetsw = lu_inetdomain->dom_protosw;
    join->exports = &ipv4_funcs;
    // The field serves both ways, so the transport domain had to be saved above before this
    // overwrites it.
    join->domain = &inetdomain;
    struct protosw* t = lu_inetsw;
    inetsw[0].pr_usrreqs = t[0].pr_usrreqs;
    inetsw[1].pr_init = t[1].pr_init;
    inetsw[1].pr_usrreqs = t[1].pr_usrreqs;
    // TCP options go directly to the transport handler, without the socket-group hook of the UDP
    // and raw entries.
    inetsw[2].pr_ctloutput = t[2].pr_ctloutput;
    inetsw[2].pr_init = t[2].pr_init;
    inetsw[2].pr_slowtimo = t[2].pr_slowtimo;
    inetsw[2].pr_drain = t[2].pr_drain;
    inetsw[2].pr_usrreqs = t[2].pr_usrreqs;
    inetsw[3].pr_usrreqs = t[3].pr_usrreqs;
    inetsw[4].pr_usrreqs = t[4].pr_usrreqs;
    inetsw[5].pr_init = t[5].pr_init;
    inetsw[5].pr_usrreqs = t[5].pr_usrreqs;
    // The one write into the other switch: its ICMP entry now leads to this driver's input.
    t[4].pr_input = icmp_input;
    return ipv4JoinAnswer;
}

// Returns to the state before a join. lastSecond may keep its value, since a false printed lets
// the next line out.
void in_proto_zero_statics(void) {
    lu_inetdomain = nullptr;
    lu_inetsw = nullptr;
    tcpCtlLine.printed = rawCtlLine.printed = false;
}

// Multicast routing, RSVP, encapsulation, ECN tunnels and jails are absent.
void* ip_mrouter;
int rsvp_on;
// Requests to set or read multicast routing fail with an error, while the stubs below that return
// 0 leave their arguments untouched.
int _ip_mrouter_set(struct socket*, struct sockopt*) { return osErrNotSupported; }
int _ip_mrouter_get(struct socket*, struct sockopt*) { return osErrNotSupported; }
int _ip_mrouter_done(void) { return 0; }
int _mrt_ioctl(int, caddr_t) { return osErrNotSupported; }
int _ip_mforward(struct ip*, struct ifnet*, struct mbuf*, struct ip_moptions*) { return 0; }
u_long _ip_mcast_src(int) { return 0; }
int prison_ip(struct proc*, int, uint32_t*) { return 0; }
void prison_remote_ip(struct proc*, int, uint32_t*) {}
