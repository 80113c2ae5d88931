// IP-level socket options: the options a socket sends, type of service, time
// to live, the receive flags, the port range and the multicast options.
#include "net/bsd/netinet/in_pcb.h"
#include "net/bsd/netinet/ip_sockopt.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/OsErrno.h"

namespace {

// The control-block flag an on/off option sets, or 0.
int flagOf(int name) {
    // Serves as both lookup and validity test: 0 tells setOption and getOption that the name is no
    // on/off option.
    switch (name) {
    case IP_RECVOPTS:
        return INP_RECVOPTS;
    case IP_RECVRETOPTS:
        return INP_RECVRETOPTS;
    case IP_RECVDSTADDR:
        return INP_RECVDSTADDR;
    case IP_RECVIF:
        return INP_RECVIF;
    case IP_FAITH:
        return INP_FAITH;
    }
    return 0;
}

int portRangeOf(const struct inpcb* inp) {
    // setOption clears one of the two flags whenever it sets the other, so the order of these
    // tests doesn't matter.
    if (inp->inp_flags & INP_HIGHPORT)
        return IP_PORTRANGE_HIGH;
    if (inp->inp_flags & INP_LOWPORT)
        return IP_PORTRANGE_LOW;
    return IP_PORTRANGE_DEFAULT;
}

int setOption(struct inpcb* inp, struct sockopt* sopt) {
    int name = sopt->sopt_name;
    if (name == IP_OPTIONS) {
        // The options have to fit the data area of one plain mbuf, since a single MGET holds them.
        if (sopt->sopt_valsize > size_t(MLEN))
            return osErrMessageTooLong;
        struct mbuf* m;
        MGET(m, M_DONTWAIT, MT_HEADER);
        if (m == nullptr)
            return osErrNoBufferSpace;
        m->m_len = int(sopt->sopt_valsize);
        int error = sooptcopyin(sopt, mtod(m, char*), size_t(m->m_len), size_t(m->m_len));
        // Until ip_pcbopts is called the mbuf belongs to this function, so a failed copy frees it
        // here.
        if (error) {
            m_free(m);
            return error;
        }
        return ip_pcbopts(name, &inp->inp_options, m);
    }
    // Relies on the multicast option numbers forming one unbroken range.
    if (name >= IP_MULTICAST_IF && name <= IP_MULTICAST_VIF)
        return ip_setmoptions(sopt, &inp->inp_moptions);
    // Unknown names are refused before the value is read, so the default case below only meets
    // names with a flag.
    if (name != IP_TOS && name != IP_TTL && name != IP_PORTRANGE && flagOf(name) == 0)
        return osErrNoProtocolOption;
    int optval = 0;
    int error = sooptcopyin(sopt, &optval, sizeof optval, sizeof optval);
    if (error)
        return error;
    switch (name) {
    case IP_TOS:
        // Only the low byte is kept: 256 is stored as 0 and 300 as 44.
        inp->inp_ip_tos = u_char(optval);
        break;
    case IP_TTL:
        inp->inp_ip_ttl = u_char(optval);
        break;
    case IP_PORTRANGE:
        // Default clears both flags; a value outside the three leaves the flags untouched and
        // returns an error.
        if (optval == IP_PORTRANGE_DEFAULT)
            inp->inp_flags &= ~(INP_LOWPORT | INP_HIGHPORT);
        else if (optval == IP_PORTRANGE_HIGH)
            inp->inp_flags = (inp->inp_flags & ~INP_LOWPORT) | INP_HIGHPORT;
        else if (optval == IP_PORTRANGE_LOW)
            inp->inp_flags = (inp->inp_flags & ~INP_HIGHPORT) | INP_LOWPORT;
        else
            return osErrInvalid;
        break;
    default:
        if (optval)
            inp->inp_flags |= flagOf(name);
        else
            inp->inp_flags &= ~flagOf(name);
    }
    return 0;
}

int getOption(struct inpcb* inp, struct sockopt* sopt) {
    int name = sopt->sopt_name;
    // Both names read the same stored options.
    if (name == IP_OPTIONS || name == IP_RETOPTS) {
        if (inp->inp_options)
            return sooptcopyout(sopt, mtod(inp->inp_options, char*), size_t(inp->inp_options->m_len));
        // Having no options is a success with length 0, not an error.
        sopt->sopt_valsize = 0;
        return 0;
    }
    if (name >= IP_MULTICAST_IF && name <= IP_MULTICAST_VIF)
        return ip_getmoptions(sopt, inp->inp_moptions);
    int optval;
    if (name == IP_TOS)
        optval = inp->inp_ip_tos;
    else if (name == IP_TTL)
        optval = inp->inp_ip_ttl;
    else if (name == IP_PORTRANGE)
        optval = portRangeOf(inp);
    else if (flagOf(name))
        optval = (inp->inp_flags & flagOf(name)) != 0;
    else
        return osErrNoProtocolOption;
    return sooptcopyout(sopt, &optval, sizeof optval);
}

}  // namespace

int _ip_ctloutput(struct socket* so, struct sockopt* sopt) {
    if (sopt->sopt_level != IPPROTO_IP)
        return osErrInvalid;
    struct inpcb* inp = sotoinpcb(so);
    if (sopt->sopt_dir == SOPT_SET)
        return setOption(inp, sopt);
    if (sopt->sopt_dir == SOPT_GET)
        return getOption(inp, sopt);
    // Any direction but set or get does nothing and reports success.
    return 0;
}
