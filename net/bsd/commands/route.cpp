// The route command over the dds_socket calls: parses its arguments into six
// socket addresses, the flags and the metrics, and writes one routing message.
#include "net/bsd/commands/Route.h"
#include <string.h>
#include "net/bsd/sys/if_dl.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/sys/route_msg.h"
#include "net/bsd/socket/SocketOpTable.h"
#include "prom/driverapi/CNumber.h"
#include "prom/driverapi/DottedAddress.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace {
// Each sockunion holds this many bytes, the longest address the command builds. It is a multiple
// of 4, so addressRoom can round linkLength, 54, up to 56 and the copy in rtmsg still stays inside
// the union.
constexpr int addressSpace = 56;
constexpr int messageSpace = 512;
constexpr int inetLength = 16;
constexpr int linkLength = 54;
constexpr int familyAppletalk = 16;
constexpr u_long interfaceListRequest = 0xC0086924;
constexpr int interfaceListSize = 12800;

// K_NONE is 0, the answer keyword gives for an unknown word, so no real keyword may take that
// value.
enum Keyword {
    K_NONE, K_ADD = 2, K_ATALK, K_BLACKHOLE, K_CHANGE, K_CLONING, K_DELETE, K_DST, K_EXPIRE, K_FLUSH,
    K_GATEWAY, K_GENMASK, K_GET, K_HOST, K_HOPCOUNT, K_IFACE, K_INTERFACE, K_IFA, K_IFP, K_INET, K_INET6,
    K_ISO, K_LINK, K_LLINFO, K_LOCK, K_LOCKREST, K_MASK, K_MONITOR, K_MTU, K_NET, K_NETMASK, K_NOSTATIC,
    K_OSI, K_PREFIXLEN, K_PROTO1, K_PROTO2, K_RECVPIPE, K_REJECT, K_RTT, K_RTTVAR, K_SA, K_SENDPIPE,
    K_SSTHRESH, K_STATIC, K_X25, K_XNS, K_XRESOLVE,
};

struct keytab {
    const char* kt_cp;
    int kt_i;
};
const keytab keywords[] = {
    {"add", K_ADD},           {"atalk", K_ATALK},       {"blackhole", K_BLACKHOLE}, {"change", K_CHANGE},
    {"cloning", K_CLONING},   {"delete", K_DELETE},     {"dst", K_DST},             {"expire", K_EXPIRE},
    {"flush", K_FLUSH},       {"gateway", K_GATEWAY},   {"genmask", K_GENMASK},     {"get", K_GET},
    {"host", K_HOST},         {"hopcount", K_HOPCOUNT}, {"iface", K_IFACE},         {"interface", K_INTERFACE},
    {"ifa", K_IFA},           {"ifp", K_IFP},           {"inet", K_INET},           {"inet6", K_INET6},
    {"iso", K_ISO},           {"link", K_LINK},         {"llinfo", K_LLINFO},       {"lock", K_LOCK},
    {"lockrest", K_LOCKREST}, {"mask", K_MASK},         {"monitor", K_MONITOR},     {"mtu", K_MTU},
    {"net", K_NET},           {"netmask", K_NETMASK},   {"nostatic", K_NOSTATIC},   {"osi", K_OSI},
    {"prefixlen", K_PREFIXLEN}, {"proto1", K_PROTO1},   {"proto2", K_PROTO2},       {"recvpipe", K_RECVPIPE},
    {"reject", K_REJECT},     {"rtt", K_RTT},           {"rttvar", K_RTTVAR},       {"sa", K_SA},
    {"sendpipe", K_SENDPIPE}, {"ssthresh", K_SSTHRESH}, {"static", K_STATIC},       {"x25", K_X25},
    {"xns", K_XNS},           {"xresolve", K_XRESOLVE},
};

// One socket-address buffer of the command.
union sockunion {
    struct sockaddr sa;
    struct sockaddr_in sin;
    struct sockaddr_dl sdl;
    u_char bytes[addressSpace];
};

// The command's state, reset at the start of every call.
struct RouteState {
    // The RTA_ bits in rtm_addrs say which of these six buffers go into the message. newroute also
    // reads them to decide what the next plain word means.
    sockunion so_dst, so_gate, so_mask, so_genmask, so_ifp, so_ifa;
    int rtm_addrs;
    struct rt_metrics rt_metrics;
    // The RTV_ bits of the metrics that set_metric has stored. The message carries the whole
    // metrics block, and these bits mark which values in it were given.
    u_long rtm_inits;
    // The family and address length used for the next address to be parsed. While af is 0 no
    // family has been chosen, and the first getaddr call settles on AF_INET.
    int af, aflen;
    // Option counters and switches. They act on words parsed later, and newroute tests forcehost,
    // forcenet and iflag again at the end to pick the route flags.
    int forcehost, forcenet, iflag, locking, lockrest;
    int s;
};
// One shared instance serves every helper here, so two calls of Route must not overlap.
RouteState st;
// Kept outside RouteState so that the reset in Route does not restart it. It is incremented before
// use, so the first message carries 2.
int seq = 1;

// Header and addresses lie back to back because they are sent as one block. Six addresses of at
// most 56 bytes need 336 of the 512 bytes.
struct {
    struct rt_msghdr m_rtm;
    char m_space[messageSpace];
} m_rtmsg;
#if defined(__i386__)
static_assert(sizeof(m_rtmsg) == 604, "the message buffer holds a header and 512 bytes");
#endif

// The text goes through a "%s" format, so a percent sign in it is printed and not read as a
// conversion.
void print(const char* text) { Koral_driverPrintf("%s", text); }

// Exact, case-sensitive search over the table. The leading "-" of an option must already be
// skipped.
int keyword(const char* cp) {
    for (const keytab& k : keywords)
        if (strcmp(k.kt_cp, cp) == 0)
            return k.kt_i;
    return 0;
}

uint32_t hostOrder(const uint8_t b[4]) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | b[2] << 8 | b[3]; }
// Storing the bytes one by one, highest first, gives network order whatever the byte order of the
// processor.
void putNetworkOrder(uint32_t value, void* to) {
    uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    memcpy(to, b, 4);
}

// The length of a socket address cut after its last non-zero byte.
void cutAfterLastNonZero(sockunion* su, int length) {
    su->sa.sa_len = 0;
    for (int i = length - 1; i >= 0; i--)
        if (su->bytes[i] != 0) {
            su->sa.sa_len = u_char(i + 1);
            break;
        }
}

// Fills in a network address and derives its netmask, with net in host order. Whatever sin belongs
// to, the mask is written to the shared so_mask, and RTA_NETMASK is set so that rtmsg sends it.
void inet_makenetandmask(uint32_t net, struct sockaddr_in* sin, u_long bits) {
    uint32_t addr, mask;
    st.rtm_addrs |= RTA_NETMASK;
    if (net == 0) {
        mask = addr = 0;
    } else if (net < 128) {
        addr = net << 24;
        mask = 0xFF000000;
    } else if (net < 65536) {
        addr = net << 16;
        mask = 0xFFFF0000;
    } else if (net < 16777216) {
        addr = net << 8;
        mask = 0xFFFFFF00;
    } else {
        addr = net;
        if ((addr & 0x00FFFFFF) == 0)
            mask = 0xFF000000;
        else if ((addr & 0x0000FFFF) == 0)
            mask = 0xFFFF0000;
        else if ((addr & 0x000000FF) == 0)
            mask = 0xFFFFFF00;
        else
            mask = 0xFFFFFFFF;
    }
    // A prefix length replaces the derived mask but leaves the address as it is: 20 gives
    // 0xFFFFF000. Zero means no length was given. Lengths of 32 and more are handled apart because
    // 32 - bits would wrap for anything larger.
    if (bits)
        mask = bits >= 32 ? 0xFFFFFFFF : 0xFFFFFFFFu << (32 - bits);
    putNetworkOrder(addr, &sin->sin_addr);
    putNetworkOrder(mask, &st.so_mask.sin.sin_addr);
    // Length and family are cleared so that only address bytes decide the cut over the first 8
    // bytes. A zero mask therefore ends with length 0.
    st.so_mask.sin.sin_len = 0;
    st.so_mask.sin.sin_family = 0;
    cutAfterLastNonZero(&st.so_mask, 8);
}

// The link-level entry named `name` in the interface list, copied as gateway.
bool interfaceGateway(const char* name, sockunion* su) {
    // The datagram socket only serves to carry the interface request, and is closed again before
    // returning.
    int t = dds_socket(AF_INET, SOCK_DGRAM, 0);
    if (t < 0)
        return false;
    // Static because of its size, so its content is shared between calls and is valid only until
    // the next one.
    static char list[interfaceListSize];
    struct ifconf ifc = {interfaceListSize, list};
    bool found = false;
    if (dds_ioctl(t, interfaceListRequest, &ifc) >= 0) {
        // Each entry is a name of IFNAMSIZ bytes followed by a socket address of varying length.
        // The two extra bytes in the bound ensure that length and family can be read.
        for (int at = 0; at + IFNAMSIZ + 2 <= ifc.ifc_len && !found;) {
            auto* sa = reinterpret_cast<struct sockaddr*>(list + at + IFNAMSIZ);
            // An address shorter than struct sockaddr still occupies the full struct in the list.
            // Stepping by the bare length would lose the start of the next entry.
            int length = sa->sa_len > (int)sizeof(struct sockaddr) ? sa->sa_len : (int)sizeof(struct sockaddr);
            // An interface can have several entries under one name, so the family is checked too.
            // The last test keeps the fixed-size copy within the bytes the request returned.
            if (sa->sa_family == AF_LINK && strncmp(list + at, name, IFNAMSIZ) == 0 &&
                at + IFNAMSIZ + linkLength <= ifc.ifc_len) {
                memcpy(su->bytes, sa, linkLength);
                found = true;
            }
            at += IFNAMSIZ + length;
        }
    }
    dds_close(t);
    return found;
}

// Hexadecimal byte pairs into a whole address (its first byte stays its length).
void hexAddress(const char* addr, sockunion* su) {
    // The state is the number of digits held for the current byte, with DELIM or END added for a
    // character that is not a digit. DIGIT is 0, so a digit leaves the count unchanged for the
    // switch.
    enum { VIRGIN = 0, GOTONE = 1, GOTTWO = 2, DIGIT = 0, DELIM = 4, END = 8 };
    u_char* cp = su->bytes;
    // The limit comes from the length byte, so it must be taken before the memset clears that
    // byte. The caller sets the length to the space available.
    u_char* cplim = cp + su->sa.sa_len;
    int byte = 0, state = VIRGIN, fresh = 0;
    memset(cp, 0, su->sa.sa_len);
    // Writing starts at byte 1, so the first pair of the text becomes the family. "0212" gives
    // bytes 1 and 2 the values 0x02 and 0x12 and a final length of 3.
    cp++;
    do {
        char c = *addr;
        if (c >= '0' && c <= '9')
            fresh = c - '0';
        else if (c >= 'a' && c <= 'f')
            fresh = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            fresh = c - 'A' + 10;
        else if (c == 0)
            state |= END;
        else
            state |= DELIM;
        if (c)
            addr++;
        switch (state) {
        // A third digit in a row completes the previous byte and starts the next, so pairs need no
        // separator between them.
        case GOTTWO | DIGIT:
            *cp++ = u_char(byte);
            state = GOTONE;
            byte = fresh;
            continue;
        case VIRGIN | DIGIT:
            state = GOTONE;
            byte = fresh;
            continue;
        case GOTONE | DIGIT:
            state = GOTTWO;
            byte = fresh + (byte << 4);
            continue;
        case GOTONE | END:
        case GOTTWO | END:
            *cp++ = u_char(byte);
            break;
        case VIRGIN | END:
            break;
        // A separator ends the current byte even if it has one digit or none: "2.1" stores 2 and
        // 1, and "2..1" stores a zero between them.
        default:
            state = VIRGIN;
            *cp++ = u_char(byte);
            byte = 0;
            continue;
        }
        // Reached only from the END cases, since the others continue with the limit test. Text
        // beyond the limit is dropped.
        break;
    } while (cp < cplim);
    // Counts byte 0 as well, as the length of a socket address includes its own length byte.
    su->sa.sa_len = u_char(cp - su->bytes);
}

// Parses s into the buffer that which selects and marks it as present. The result is 1 for a host
// and 0 for a network; newroute uses it only for the destination.
int getaddr(int which, const char* s) {
    if (st.af == 0) {
        st.af = AF_INET;
        st.aflen = inetLength;
    }
    int afamily = st.af;
    sockunion* su;
    switch (which) {
    case RTA_DST:
        su = &st.so_dst;
        break;
    case RTA_GATEWAY:
        su = &st.so_gate;
        break;
    case RTA_NETMASK:
        su = &st.so_mask;
        break;
    case RTA_GENMASK:
        su = &st.so_genmask;
        break;
    case RTA_IFP:
        su = &st.so_ifp;
        afamily = AF_LINK;
        break;
    case RTA_IFA:
        su = &st.so_ifa;
        break;
    default:
        print("Route: bad syntax\n");
        return 0;
    }
    // Set before the text is looked at, so newroute moves on to the next kind of address whatever
    // the parsing gives.
    st.rtm_addrs |= which;
    // With -iface given earlier, the gateway is first tried as an interface name. If no link-level
    // entry matches, the text is parsed as an ordinary address below.
    if (which == RTA_GATEWAY && st.iflag && interfaceGateway(s, su))
        return 1;
    su->sa.sa_len = u_char(st.aflen);
    su->sa.sa_family = u_char(afamily);
    // The address bytes stay zero as Route cleared them. For a destination the recursive call adds
    // a zero netmask in the same way, and since it asks for RTA_NETMASK it goes no deeper. The
    // raised forcenet makes newroute leave out RTF_HOST.
    if (strcmp(s, "default") == 0) {
        if (which == RTA_DST) {
            st.forcenet++;
            getaddr(RTA_NETMASK, s);
        }
        return 0;
    }
    switch (afamily) {
    case familyAppletalk: {
        unsigned net = 0, node = 0;
        const char* dot = strchr(s, '.');
        if (dot == nullptr)
            return 0;
        net = unsigned(readCNumber(s, 0));
        node = unsigned(readCNumber(dot + 1, 0));
        if (net >= 65536 || node >= 256)
            return 0;
        // The net number goes into bytes 4 and 5, high byte first, and the node into byte 6: net
        // 258 and node 7 give 1, 2, 7.
        su->bytes[4] = u_char(net >> 8);
        su->bytes[5] = u_char(net);
        su->bytes[6] = u_char(node);
        st.rtm_addrs |= RTA_NETMASK;
        return st.forcehost || node != 0;
    }
    case AF_LINK:
        print("CALLING MISSING link_addr !!!\n");
        return 1;
    case AF_ROUTE:
        // Gives hexAddress the whole buffer to fill; it then replaces this with the length it
        // really used.
        su->sa.sa_len = addressSpace;
        hexAddress(s, su);
        return 1;
    default:
        break;
    }
    const char* slash = strchr(s, '/');
    if (slash && which == RTA_DST && slash - s < 16) {
        char part[16];
        memcpy(part, s, slash - s);
        part[slash - s] = 0;
        uint8_t b[4];
        if (parseDottedAddress(part, b)) {
            inet_makenetandmask(hostOrder(b), &su->sin, u_long(readCNumber(slash + 1, 0)));
            return 0;
        }
    }
    uint8_t b[4];
    // Under -net a destination skips this branch and is read as a network number below. Gateways,
    // masks and interface addresses are stored as they stand, while a destination counts as a host
    // here only under -host.
    if ((which != RTA_DST || st.forcenet == 0) && parseDottedAddress(s, b)) {
        memcpy(&su->sin.sin_addr, b, 4);
        if (which != RTA_DST || st.forcehost)
            return 1;
        print("CALLING inet_lnaof\n");
        inet_makenetandmask(hostOrder(b), &su->sin, 0);
        return 0;
    }
    if (which == RTA_DST && st.forcehost == 0) {
        // The network-number lookup: a dotted address is its own number,
        // other text is network 0.
        print("CALLING inet_network\n");
        inet_makenetandmask(parseDottedAddress(s, b) ? hostOrder(b) : 0, &su->sin, 0);
        return 0;
    }
    print("CALLING gethostbyname\n");
    return 0;
}

// n leading one bits as the netmask; -1 for a host (n = 32), else n.
int prefixlen(const char* s) {
    if (st.af != AF_INET) {
        print("prefixlen not supported in this af\n");
        return 0;
    }
    long len = readCNumber(s, 0);
    if (len < 0 || len > 32) {
        Koral_driverPrintf("%s: bad value\n", s);
        return 0;
    }
    st.rtm_addrs |= RTA_NETMASK;
    // q whole bytes of ones, then r bits in the next byte. For 20 that is 2 and 4: two bytes of
    // 0xff and 0xff00 >> 4, whose low byte is 0xf0, so 255.255.240.0. For 32 r is 0 and nothing is
    // written past the fourth byte.
    int q = int(len) >> 3, r = int(len) & 7;
    st.so_mask.sa.sa_family = u_char(st.af);
    st.so_mask.sa.sa_len = u_char(st.aflen);
    u_char* p = reinterpret_cast<u_char*>(&st.so_mask.sin.sin_addr);
    memset(p, 0, 4);
    if (q > 0)
        memset(p, 0xff, q);
    if (r > 0)
        p[q] = u_char((0xff00 >> r) & 0xff);
    return len == 32 ? -1 : int(len);
}

// Stores one metric and records its bit in rtm_inits. A key outside the switch would write to the
// local noval and set no bit.
void set_metric(const char* value, int key) {
    u_long noval, *valp = &noval;
    int flag = 0;
    switch (key) {
    case K_MTU: valp = &st.rt_metrics.rmx_mtu, flag = RTV_MTU; break;
    case K_HOPCOUNT: valp = &st.rt_metrics.rmx_hopcount, flag = RTV_HOPCOUNT; break;
    case K_EXPIRE: valp = &st.rt_metrics.rmx_expire, flag = RTV_EXPIRE; break;
    case K_RECVPIPE: valp = &st.rt_metrics.rmx_recvpipe, flag = RTV_RPIPE; break;
    case K_SENDPIPE: valp = &st.rt_metrics.rmx_sendpipe, flag = RTV_SPIPE; break;
    case K_SSTHRESH: valp = &st.rt_metrics.rmx_ssthresh, flag = RTV_SSTHRESH; break;
    case K_RTT: valp = &st.rt_metrics.rmx_rtt, flag = RTV_RTT; break;
    case K_RTTVAR: valp = &st.rt_metrics.rmx_rttvar, flag = RTV_RTTVAR; break;
    }
    st.rtm_inits |= flag;
    // -lock covers only the next metric, because locking is cleared right after; -lockrest stays
    // on for all later ones.
    if (st.lockrest || st.locking)
        st.rt_metrics.rmx_locks |= flag;
    st.locking = 0;
    *valp = u_long(readCNumber(value, 0));
}

// The netmask cut after its last non-zero byte; for families other than
// 0, 2 and 16 the destination is zeroed beyond the mask and ANDed with it.
void mask_addr() {
    // Trailing zero bytes carry no information in a mask, so its length is shortened. The /20 mask
    // from prefixlen goes from 16 bytes to 7.
    cutAfterLastNonZero(&st.so_mask, st.so_mask.sa.sa_len);
    if ((st.rtm_addrs & RTA_DST) == 0)
        return;
    int family = st.so_dst.sa.sa_family;
    if (family == AF_INET || family == familyAppletalk || family == 0)
        return;
    int masklen = st.so_mask.sa.sa_len, dstlen = st.so_dst.sa.sa_len;
    for (int i = masklen; i < dstlen && i < addressSpace; i++)
        st.so_dst.bytes[i] = 0;
    // Starts at 2 because bytes 0 and 1 are the length and the family, which must not be masked.
    for (int i = 2; i < masklen; i++)
        st.so_dst.bytes[i] &= st.so_mask.bytes[i];
}

// Addresses start on 4-byte boundaries, so lengths are rounded up: 6 takes 8 bytes and 54 takes
// 56. An empty address still takes 4 bytes, otherwise the ones after it would be read from the
// wrong place.
int addressRoom(const sockunion& su) { return su.sa.sa_len > 0 ? (su.sa.sa_len + 3) & ~3 : 4; }

// Builds the message from st and sends it on the open routing socket. On failure it returns -1 and
// stores the positive error number in error, which is not touched on success.
int rtmsg(int cmd, int flags, int* error) {
    memset(&m_rtmsg, 0, sizeof(m_rtmsg));
    struct rt_msghdr& rtm = m_rtmsg.m_rtm;
    // cmd is the first letter of the command word. Route lets only "add" and "delete" through, so
    // anything but 'a' means delete.
    rtm.rtm_type = cmd == 'a' ? RTM_ADD : RTM_DELETE;
    rtm.rtm_flags = flags;
    rtm.rtm_version = RTM_VERSION;
    rtm.rtm_seq = ++seq;
    rtm.rtm_addrs = st.rtm_addrs;
    rtm.rtm_rmx = st.rt_metrics;
    rtm.rtm_inits = st.rtm_inits;
    // Must come before the copying below, since it changes the length of the mask and so the place
    // of every address after it.
    if (st.rtm_addrs & RTA_NETMASK)
        mask_addr();
    char* cp = m_rtmsg.m_space;
    // The receiver finds the addresses only by the bits in rtm_addrs, lowest bit first, so this
    // order is part of the message format. A buffer whose bit is clear takes no room at all.
    const struct {
        int bit;
        const sockunion* su;
    } order[] = {{RTA_DST, &st.so_dst},         {RTA_GATEWAY, &st.so_gate}, {RTA_NETMASK, &st.so_mask},
                 {RTA_GENMASK, &st.so_genmask}, {RTA_IFP, &st.so_ifp},       {RTA_IFA, &st.so_ifa}};
    for (const auto& a : order)
        if (st.rtm_addrs & a.bit) {
            int l = addressRoom(*a.su);
            memcpy(cp, a.su->bytes, l);
            cp += l;
        }
    // Only the filled part is sent, and the header must state that same size. On i386 a
    // destination and a gateway of 16 bytes each with a 6-byte mask give 92 + 16 + 16 + 8 = 132.
    int l = int(cp - reinterpret_cast<char*>(&m_rtmsg));
    rtm.rtm_msglen = u_short(l);
    int rlen = dds_send(st.s, &m_rtmsg, l, 0);
    if (rlen < 0) {
        *error = -rlen;
        print("writing to routing socket\n");
        return -1;
    }
    Koral_driverPrintf("rtmsg:send sent %d of %d\n", rlen, l);
    return 0;
}

// Options that set a route flag, and options whose value is an address.
struct FlagOption {
    int key;
    const char* debug;
    int flag;
};
const FlagOption flagOptions[] = {
    {K_LLINFO, "newroute K_LLINFO\n", RTF_LLINFO},       {K_REJECT, "newroute K_REJECT\n", RTF_REJECT},
    {K_BLACKHOLE, "newroute K_BLACKHOLE\n", RTF_BLACKHOLE}, {K_PROTO1, "newroute K_PROTO1\n", RTF_PROTO1},
    {K_PROTO2, "newroute K_PROTO2\n", RTF_PROTO2},       {K_CLONING, "newroute K_CLONING\n", RTF_CLONING},
    {K_XRESOLVE, "newroute K_XRESOLVE\n", RTF_XRESOLVE}, {K_STATIC, "newroute K_STATIC\n", RTF_STATIC},
};
struct AddressOption {
    int key;
    const char* debug;
    int which;
};
const AddressOption addressOptions[] = {
    {K_IFA, "newroute K_IFA\n", RTA_IFA},
    {K_IFP, "newroute K_IFP\n", RTA_IFP},
    {K_GENMASK, "newroute K_GENMASK\n", RTA_GENMASK},
    {K_GATEWAY, "newroute K_GATEWAY\n", RTA_GATEWAY},
};

template <class Option, size_t n>
const Option* find(const Option (&options)[n], int key) {
    for (const Option& o : options)
        if (o.key == key)
            return &o;
    return nullptr;
}

// The next argument as an option's value; none left is a syntax error.
const char* optionValue(int* argc, char*** argv) {
    // The count still includes the option word itself, so 1 means that nothing follows it. Count
    // and pointer are advanced together, which keeps the loop in newroute from reading the value
    // again as a word of its own.
    if (*argc <= 1) {
        print("Route: bad syntax\n");
        return nullptr;
    }
    --*argc;
    return *++*argv;
}

// Walks the words once from left to right, so a family, -iface or -net option affects only how the
// addresses after it are parsed. A syntax error is printed and the walk goes on; the request is
// sent in any case.
int newroute(int argc, char** argv) {
    const char* cmd = argv[0];
    const char* dest = "";
    const char* gateway = "";
    int ishost = 0, flags = RTF_STATIC;
    while (--argc > 0) {
        const char* word = *++argv;
        if (*word != '-') {
            if ((st.rtm_addrs & RTA_DST) == 0) {
                dest = word;
                ishost = getaddr(RTA_DST, word);
            } else if ((st.rtm_addrs & RTA_GATEWAY) == 0) {
                gateway = word;
                getaddr(RTA_GATEWAY, word);
            } else {
                getaddr(RTA_NETMASK, word);
            }
            continue;
        }
        print("newroute switch on -\n");
        const char* value;
        int key = keyword(word + 1);
        switch (key) {
        case K_LINK:
            print("newroute K_LINK\n");
            st.af = AF_LINK;
            st.aflen = linkLength;
            break;
        case K_INET:
            print("newroute K_INET\n");
            st.af = AF_INET;
            st.aflen = inetLength;
            break;
        case K_ATALK:
            print("newroute K_ATALK\n");
            st.af = familyAppletalk;
            st.aflen = inetLength;
            break;
        case K_SA:
            print("newroute K_SA\n");
            st.af = AF_ROUTE;
            st.aflen = addressSpace;
            break;
        // -iface has two effects: the gateway may be an interface name, and RTF_GATEWAY is left
        // out at the end.
        case K_IFACE:
        case K_INTERFACE:
            print("newroute K_IFACE\n");
            st.iflag++;
            break;
        case K_NOSTATIC:
            flags &= ~RTF_STATIC;
            break;
        case K_LOCK:
            print("newroute K_LOCK\n");
            st.locking = 1;
            break;
        case K_LOCKREST:
            print("newroute K_LOCKREST\n");
            st.lockrest = 1;
            break;
        case K_HOST:
            print("newroute K_HOST\n");
            st.forcehost++;
            break;
        case K_DST:
            print("newroute K_DST\n");
            if ((value = optionValue(&argc, &argv))) {
                ishost = getaddr(RTA_DST, value);
                dest = value;
            }
            break;
        case K_NETMASK:
            print("newroute K_NETMASK\n");
            if ((value = optionValue(&argc, &argv)))
                getaddr(RTA_NETMASK, value);
            break;
        case K_NET:
            print("newroute K_NET\n");
            st.forcenet++;
            break;
        case K_PREFIXLEN:
            print("newroute K_PREFIXLEN\n");
            if ((value = optionValue(&argc, &argv))) {
                // The newest prefix length overrules an earlier -net: 32 clears forcenet and makes
                // the route a host route, and anything else forces a network.
                if (prefixlen(value) == -1) {
                    st.forcenet = 0;
                    ishost = 1;
                } else {
                    st.forcenet = 1;
                    ishost = 0;
                }
            }
            break;
        case K_MTU:
        case K_HOPCOUNT:
        case K_EXPIRE:
        case K_RECVPIPE:
        case K_SENDPIPE:
        case K_SSTHRESH:
        case K_RTT:
        case K_RTTVAR:
            print("newroute a lot ...\n");
            if ((value = optionValue(&argc, &argv)))
                set_metric(value, key);
            break;
        // Also reached for words that are not keywords and for keywords that have no meaning as an
        // option here.
        default:
            if (const FlagOption* f = find(flagOptions, key)) {
                print(f->debug);
                flags |= f->flag;
            } else if (const AddressOption* a = find(addressOptions, key)) {
                print(a->debug);
                if ((value = optionValue(&argc, &argv)))
                    getaddr(a->which, value);
            } else {
                print("Route: bad syntax\n");
            }
            break;
        }
    }
    // The network test comes second, so it wins when both are set.
    if (st.forcehost)
        ishost = 1;
    if (st.forcenet)
        ishost = 0;
    flags |= RTF_UP;
    if (ishost)
        flags |= RTF_HOST;
    if (st.iflag == 0)
        flags |= RTF_GATEWAY;
    int error = 0;
    int ret = rtmsg(*cmd, flags, &error);
    // The report is one console line put together in pieces; the newline comes with the success or
    // the error branch below.
    Koral_driverPrintf("%s %s %s", cmd, ishost ? "host" : "net", dest);
    if (*gateway)
        Koral_driverPrintf(": gateway %s", gateway);
    if (ret == 0) {
        print("\n");
        return 0;
    }
    const char* text;
    switch (error) {
    case osErrInUse:
        text = "entry in use";
        break;
    case osErrNoBufferSpace:
        text = "routing table overflow";
        break;
    case osErrNoSuchProcess:
        text = "not in table";
        break;
    default:
        // the unit's own text, kept as stored logs and peers match it
        text = "porting unknown ";
        break;
    }
    Koral_driverPrintf(": %s\n", text);
    return -1;
}
}  // namespace

int Route(int argc, char** argv) {
    // The reset comes before any check, so nothing from an earlier call, such as address bits or
    // metrics, reaches the next message.
    memset(&st, 0, sizeof st);
    st.aflen = inetLength;
    if (argc < 2) {
        print("Route: bad syntax\n");
        print("Route: too few args\n");
        return -1;
    }
    st.s = dds_socket(AF_ROUTE, SOCK_RAW, 0);
    if (st.s < 0)
        return st.s;
    int key = keyword(argv[0]);
    int answer;
    // Other known keywords such as "get" or "change" end here as well. The socket is already open,
    // so both branches run on to the close below.
    if (key != K_ADD && key != K_DELETE) {
        print("Route: NIY\n");
        answer = -1;
    } else {
        answer = newroute(argc, argv);
    }
    dds_close(st.s);
    return answer;
}
