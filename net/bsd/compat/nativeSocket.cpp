/*
 * Offers socket calls that take IPv4 addresses and ports as plain integers and carries them out
 * through the dds_ functions, building the BSD structures on the way. Failures are negative
 * numbers, and many answers pass through mapFault, which turns one BSD error into another.
 * Interface requests share a cleared ifreq with the name filled in, and the interface walk keeps
 * its position in the caller's own buffer between calls. Adding or deleting a route opens a
 * routing socket of its own for one message.
 */
#include "net/bsd/compat/nativeSocket.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/sys/route_msg.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace {
// These levels and option numbers go to the dds_ option calls as they are, so they must be the BSD
// ones and not the native numbers that bsdOption translates.
constexpr int socketLevel = 0xFFFF;
constexpr int ipLevel = 0;
constexpr int tcpLevel = 6;
constexpr int ipMulticastIf = 9, ipMulticastTtl = 10, ipAddMembership = 12, ipDropMembership = 13;
// The flags that have the same bit value on both sides. The multicast flag differs and is
// translated separately; any other bit is dropped in both directions.
constexpr int keptFlags = nativeIfUp | nativeIfBroadcast | nativeIfDebug | nativeIfLoopback |
                          nativeIfPointToPoint | nativeIfRunning | nativeIfNoArp | nativeIfPromiscuous;

void* fctab;
int routeSequence;

struct ifreq request(const char* name) {
    struct ifreq ifr = {};
    // Stops one short of IFNAMSIZ, so the cleared last byte always ends the name. A longer name is
    // cut without an error.
    for (int i = 0; i < IFNAMSIZ - 1 && name[i]; ++i)
        ifr.ifr_name[i] = name[i];
    return ifr;
}

int setAddress(int s, u_long code, const char* name, uint32_t address) {
    struct ifreq ifr = request(name);
    struct sockaddr_in sin = in_sockaddr(address, 0);
    // The generic address field of the request is overlaid with an IPv4 address; the port plays no
    // part and is 0.
    memcpy(&ifr.ifr_addr, &sin, sizeof sin);
    int answer = dds_ioctl(s, code, &ifr);
    return answer < 0 ? mapFault(answer) : answer;
}

int getAddress(int s, u_long code, const char* name, uint32_t* address) {
    struct ifreq ifr = request(name);
    int answer = dds_ioctl(s, code, &ifr);
    // On failure the caller's address is left unchanged.
    if (answer < 0)
        return mapFault(answer);
    struct sockaddr_in sin;
    memcpy(&sin, &ifr.ifr_addr, sizeof sin);
    *address = sin.sin_addr;
    return answer;
}

int membership(int s, int option, uint32_t group, uint32_t interface) {
    // The option value is the group followed by the interface address, 8 bytes in all, and IP
    // expects them in this order.
    uint32_t value[2] = {group, interface};
    return mapFault(dds_setsockopt(s, ipLevel, option, value, sizeof value));
}

// The size of one record of the interface list.
int recordSize(const char* record) {
    // The first byte of the socket address after the name is its length. Up to 16 the record is a
    // plain ifreq; a link-level address of 54 bytes makes it IFNAMSIZ + 54 bytes long.
    int length = static_cast<u_char>(record[IFNAMSIZ]);
    return length > 16 ? IFNAMSIZ + length : (int)sizeof(struct ifreq);
}

// The walk's head in front of the list: {length, start, cursor}.
struct WalkHead {
    int length;
    char* start;
    char* cursor;
};

// Returns 1 with the next IPv4 entry, or 0 at the end of the list. name must have room for
// IFNAMSIZ bytes, and name and address are written only when the result is 1.
int walk(char* buffer, char* name, uint32_t* address) {
    auto* head = reinterpret_cast<WalkHead*>(buffer);
    char* end = head->start + head->length;
    while (head->cursor < end) {
        char* record = head->cursor;
        // The cursor moves on before the record is examined, so the next call starts behind an
        // entry that was returned.
        head->cursor += recordSize(record);
        // Copied out because records of odd length can leave the following ones unaligned.
        struct sockaddr_in sin;
        memcpy(&sin, record + IFNAMSIZ, sizeof sin);
        if (sin.sin_family == AF_INET) {
            memcpy(name, record, IFNAMSIZ);
            *address = sin.sin_addr;
            return 1;
        }
    }
    return 0;
}

// The addresses follow the header directly, as the whole is sent as one block. Three slots are
// enough for destination, gateway and mask.
struct RouteMessage {
    struct rt_msghdr header;
    struct sockaddr_in addresses[3];
};

// Builds and writes one routing message; the failure texts differ by command.
int routeRequest(int type, int flags, uint32_t destination, uint32_t mask, uint32_t gateway, bool withMask,
                 const char* openFailure, const char* writeFailure) {
    RouteMessage message = {};
    message.header.rtm_version = RTM_VERSION;
    message.header.rtm_type = type;
    message.header.rtm_flags = RTF_UP | RTF_STATIC;
    if (flags & nativeRouteGateway)
        message.header.rtm_flags |= RTF_GATEWAY;
    if (flags & nativeRouteHost)
        message.header.rtm_flags |= RTF_HOST;
    message.header.rtm_seq = ++routeSequence;
    // The slots are filled without gaps and in the order of the RTA_ bits, by which the receiver
    // tells them apart. Without a gateway the mask therefore moves up to the second slot.
    int count = 0;
    message.addresses[count++] = in_sockaddr(destination, 0);
    message.header.rtm_addrs = RTA_DST;
    if (flags & nativeRouteGateway) {
        message.addresses[count++] = in_sockaddr(gateway, 0);
        message.header.rtm_addrs |= RTA_GATEWAY;
    }
    if (withMask) {
        message.addresses[count++] = in_sockaddr(mask, 0);
        message.header.rtm_addrs |= RTA_NETMASK;
    }
    // Counts only the filled slots, so a destination and a mask give the header plus two
    // addresses. The header has to state the same length that is sent.
    int length = sizeof message.header + count * sizeof(struct sockaddr_in);
    message.header.rtm_msglen = length;
    int s = dds_socket(AF_ROUTE, SOCK_RAW, 0);
    // Both failures end in -1; the error number itself is not passed on.
    if (s < 0) {
        Koral_driverPrintf("%s", openFailure);
        return -1;
    }
    if (dds_send(s, &message, length, 0) < 0) {
        Koral_driverPrintf("%s", writeFailure);
        dds_close(s);
        return -1;
    }
    dds_close(s);
    return 0;
}
}  // namespace

// Running out of buffers is reported as "would block", so a caller can treat it as a passing
// condition. Other errors and successful answers go through unchanged.
int mapFault(int answer) { return answer == -osErrNoBufferSpace ? -osErrWouldBlock : answer; }

int if_flags2native(int flags) {
    return (flags & keptFlags) | ((flags & nativeIfMulticast) ? bsdIfMulticast : 0);
}

// Inverse of if_flags2native for the kept flags and the multicast flag.
int if_flags2internal_native(int bsdFlags) {
    return (bsdFlags & keptFlags) | ((bsdFlags & bsdIfMulticast) ? nativeIfMulticast : 0);
}

int native_socket(int family, int type, int protocol) { return mapFault(dds_socket(family, type, protocol)); }
int native_close(int s) { return mapFault(dds_close(s)); }
int native_listen(int s, int backlog) { return mapFault(dds_listen(s, backlog)); }
int native_eventNotify(int s, int which, SockCallback function, void* argument) {
    return mapFault(dds_eventNotify(s, which, function, argument));
}
int native_poll(int s, int events) { return mapFault(dds_poll(s, events)); }

int native_bind(int s, uint32_t address, uint16_t port) {
    struct sockaddr_in sin = in_sockaddr(address, port);
    int answer = dds_bind(s, &sin, sizeof sin);
    // A successful bind always answers 0, whatever positive number came back.
    return answer < 0 ? mapFault(answer) : 0;
}

int native_connect(int s, uint32_t address, uint16_t port) {
    struct sockaddr_in sin = in_sockaddr(address, port);
    return mapFault(dds_connect(s, &sin, sizeof sin));
}

// Either pointer may be null when the caller does not need that part. On success the answer is the
// new socket.
int native_accept(int s, uint32_t* address, uint16_t* port) {
    struct sockaddr_in sin = {};
    int length = sizeof sin;
    int answer = dds_accept(s, &sin, &length);
    if (answer < 0)
        return mapFault(answer);
    if (address)
        *address = sin.sin_addr;
    if (port)
        *port = sin.sin_port;
    return answer;
}

int native_getname(int s, uint32_t* address, uint16_t* port, int peer) {
    struct sockaddr_in sin = {};
    int length = sizeof sin;
    // peer chooses the remote end, otherwise the local one. Unlike in native_accept, both pointers
    // must be valid.
    int answer = peer ? dds_getpeername(s, &sin, &length) : dds_getsockname(s, &sin, &length);
    if (answer < 0)
        return mapFault(answer);
    *address = sin.sin_addr;
    *port = sin.sin_port;
    return answer;
}

int native_sendto(int s, const void* buffer, int length, uint32_t address, uint16_t port) {
    // Address and port both 0 mean that no destination is given, so the data goes to the connected
    // peer. If only one of them is 0, the call still names a destination.
    if (address == 0 && port == 0)
        return mapFault(dds_send(s, buffer, length, 0));
    struct sockaddr_in sin = in_sockaddr(address, port);
    return mapFault(dds_sendto(s, buffer, length, 0, &sin, sizeof sin));
}

int native_recvfrom(int s, void* buffer, int length, uint32_t* address, uint16_t* port) {
    // The sender is reported only when both pointers are given; with one missing, the other is not
    // written either.
    if (address == nullptr || port == nullptr)
        return mapFault(dds_recv(s, buffer, length, 0));
    struct sockaddr_in sin = {};
    int fromLength = sizeof sin;
    int answer = dds_recvfrom(s, buffer, length, 0, &sin, &fromLength);
    if (answer < 0)
        return mapFault(answer);
    *address = sin.sin_addr;
    *port = sin.sin_port;
    return answer;
}

int native_addMembership(int s, uint32_t group, uint32_t interface) {
    return membership(s, ipAddMembership, group, interface);
}
int native_dropMembership(int s, uint32_t group, uint32_t interface) {
    return membership(s, ipDropMembership, group, interface);
}
int native_ipMulticastIf(int s, uint32_t address) {
    return mapFault(dds_setsockopt(s, ipLevel, ipMulticastIf, &address, sizeof address));
}

// IP writes the interface address into the first word of the option value.
int native_getIpMulticastIf(int s, uint32_t* address) {
    uint32_t value[2] = {0, 0};
    int length = sizeof value;
    int answer = dds_getsockopt(s, ipLevel, ipMulticastIf, value, &length);
    if (answer < 0)
        return mapFault(answer);
    *address = value[0];
    return answer;
}

int native_reuseaddr(int s, int on) {
    // Both options get the same value, but the second is set only if the first succeeded. After a
    // failure of the second, the first stays in force.
    int answer = dds_setsockopt(s, socketLevel, SO_REUSEADDR, &on, sizeof on);
    if (answer < 0)
        return mapFault(answer);
    return mapFault(dds_setsockopt(s, socketLevel, SO_REUSEPORT, &on, sizeof on));
}

namespace {
// The BSD level and name of a native option; false for an unknown option.
bool bsdOption(int option, int* level, int* name) {
    switch (option) {
    case nativeTcpNoDelay:
        *level = tcpLevel, *name = 1;
        return true;
    case nativeSendBuffer:
        *level = socketLevel, *name = SO_SNDBUF;
        return true;
    case nativeReceiveBuffer:
        *level = socketLevel, *name = SO_RCVBUF;
        return true;
    case nativeMulticastTtl:
        *level = ipLevel, *name = ipMulticastTtl;
        return true;
    default:
        return false;
    }
}
}  // namespace

// The multicast time-to-live is one byte.
int native_setSockOpt(int s, int, int option, const void* value, int length) {
    // The level parameter has no name and is ignored, since bsdOption derives the level from the
    // option. An unknown option gives -1, and a time-to-live of the wrong size is refused before
    // the stack is asked.
    int level, name;
    if (!bsdOption(option, &level, &name))
        return -1;
    if (option == nativeMulticastTtl && length != 1)
        return -osErrBadAddress;
    return mapFault(dds_setsockopt(s, level, name, value, length));
}

int native_getSockOpt(int s, int, int option, void* value, int* length) {
    int level, name;
    if (!bsdOption(option, &level, &name))
        return -1;
    // The length is read here as well as written by the call, so the caller has to set it to the
    // size of its buffer first.
    if (option == nativeMulticastTtl && *length != 1)
        return -osErrBadAddress;
    return mapFault(dds_getsockopt(s, level, name, value, length));
}

int native_ioctl(int s, int code, void* argument) {
    // Indexed with code - 1, so the order has to follow the native codes, beginning at 1. A new
    // code needs both a row here and a wider range check below. The answer is returned without
    // mapFault.
    static const u_long requests[] = {SIOCGIFCONF, SIOCGIFFLAGS, SIOCGIFADDR, SIOCGIFBRDADDR, SIOCGIFMTU};
    if (code < nativeIfList || code > nativeIfMtu)
        return -1;
    return dds_ioctl(s, requests[code - 1], argument);
}

int native_siocsifaddr(int s, const char* name, uint32_t address) {
    return setAddress(s, SIOCSIFADDR, name, address);
}
int native_siocsifbrdaddr(int s, const char* name, uint32_t address) {
    return setAddress(s, SIOCSIFBRDADDR, name, address);
}
int native_siocsifnetmask(int s, const char* name, uint32_t address) {
    return setAddress(s, SIOCSIFNETMASK, name, address);
}
int native_siocgifaddr(int s, const char* name, uint32_t* address) {
    return getAddress(s, SIOCGIFADDR, name, address);
}
int native_siocgifbrdaddr(int s, const char* name, uint32_t* address) {
    return getAddress(s, SIOCGIFBRDADDR, name, address);
}
int native_siocgifnetmask(int s, const char* name, uint32_t* address) {
    return getAddress(s, SIOCGIFNETMASK, name, address);
}

// The request carries the complete flag word and not a change to it. To alter one flag, start from
// what native_siocgifflags returns.
int native_siocsifflags(int s, const char* name, int flags) {
    struct ifreq ifr = request(name);
    ifr.ifr_flags = if_flags2native(flags);
    int answer = dds_ioctl(s, SIOCSIFFLAGS, &ifr);
    return answer < 0 ? mapFault(answer) : answer;
}

int native_siocgifflags(int s, const char* name, int* flags) {
    struct ifreq ifr = request(name);
    int answer = dds_ioctl(s, SIOCGIFFLAGS, &ifr);
    // The cast to u_short below stops a set top bit from spreading on widening: 0x8003 stays
    // 0x00008003 and does not become 0xFFFF8003.
    if (answer < 0)
        return mapFault(answer);
    *flags = if_flags2internal_native(static_cast<u_short>(ifr.ifr_flags));
    return answer;
}

// Starts a walk over the IPv4 interfaces and returns the first. The buffer holds the head and the
// list behind it, so size must be larger than WalkHead; on a 32-bit build 1024 bytes leave 1012
// for the list.
int native_getFirstIpv4Itf(int s, char* buffer, int size, char* name, uint32_t* address) {
    auto* head = reinterpret_cast<WalkHead*>(buffer);
    head->length = size - (int)sizeof(WalkHead);
    head->start = buffer + sizeof(WalkHead);
    int answer = dds_ioctl(s, SIOCGIFCONF, buffer);
    if (answer < 0)
        return answer;
    // Set only after the request succeeded, when length holds the bytes really filled in. After a
    // failure the buffer must not be used for a walk.
    head->cursor = head->start;
    return walk(buffer, name, address);
}

// Needs the same buffer, unchanged, that native_getFirstIpv4Itf prepared, since the position is
// stored in it.
int native_getNextIpv4Itf(char* buffer, char* name, uint32_t* address) { return walk(buffer, name, address); }

int native_siocaddrt(int, int flags, uint32_t destination, uint32_t mask, uint32_t gateway) {
    // The mask is sent if it is non-zero, and also for destination 0, where a zero mask is what
    // makes it the default route. The socket argument is not used.
    return routeRequest(RTM_ADD, flags, destination, mask, gateway, destination == 0 || mask != 0,
                        "could not open routing socket", "writing to routing socket\n");
}

int native_siocdelrt(int, int flags, uint32_t destination, uint32_t mask, uint32_t gateway) {
    // Here only destination 0 sends a mask; for other destinations the mask argument has no
    // influence on the message.
    return routeRequest(RTM_DELETE, flags, destination, mask, gateway, destination == 0,
                        "could not open routing socket\n", "NativeSock: error writing to routing socket\n");
}

void native_install_fctab(void* table) { fctab = table; }
