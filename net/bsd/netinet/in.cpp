// Internet addresses of interfaces: the address requests, the derived network,
// subnet and broadcast values, the interface routes and the address tests.
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/route.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsd/routing/nf.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

// Keeps the IPv4 address records of the interfaces and serves the requests that read, set, add and
// delete them. A request enters at _in_control, which finds or creates the record and then copies
// a field out or calls a setter. Setting or adding an address runs in_ifinit, which derives the
// network values and adds the interface route; _in_ifscrub removes that route, and IFA_ROUTE tells
// whether there is one. Each record is linked on this list and on its interface's own, and
// in_zero_statics must set this list up before the first insertion.
struct in_ifaddrhead in_ifaddrhead;
// Goes up by one for each record made on a non-loopback interface, so two addresses on one
// interface count twice.
int in_interfaces;

namespace {
constexpr int subnetsarelocal = 0;
// Point-to-point interfaces of this type may be given an address without a destination.
constexpr u_char p2pUnitType = 0x3a;  // interfaces of the IP server units

void ifaFree(struct in_ifaddr* ia) { ifafree(&ia->ia_ifa); }

// The record of ifp with the address, or else its first Internet address.
struct in_ifaddr* recordFor(struct ifnet* ifp, uint32_t addr, int family) {
    struct in_ifaddr* found = nullptr;
    for (struct in_ifaddr* iap = TAILQ_FIRST(&in_ifaddrhead); iap; iap = TAILQ_NEXT(iap, ia_link)) {
        if (iap->ia_ifp != ifp)
            continue;
        if (addr == iap->ia_addr.sin_addr)
            return iap;
        if (found == nullptr) {
            found = iap;
            // Without an Internet address to look for, the first record is the answer and the scan
            // can end.
            if (family != AF_INET)
                break;
        }
    }
    return found;
}

// A new, zeroed record appended to both lists (null without memory).
struct in_ifaddr* newRecord(struct ifnet* ifp) {
    auto* ia = static_cast<struct in_ifaddr*>(malloc(sizeof(struct in_ifaddr), M_IFADDR, M_NOWAIT));
    if (ia == nullptr)
        return nullptr;
    // The zeros matter: a zero ia_subnetmask makes in_ifinit choose the class mask, and clear
    // flags mean that no route exists yet.
    bzero(ia, sizeof *ia);
    struct ifaddr* ifa = &ia->ia_ifa;
    // The generic pointers refer to fields inside the record; in_ifinit and setDestination turn
    // them to a saved copy for a moment while they delete an old route.
    ifa->ifa_addr = sintosa(&ia->ia_addr);
    ifa->ifa_dstaddr = sintosa(&ia->ia_dstaddr);
    ifa->ifa_netmask = sintosa(&ia->ia_sockmask);
    ia->ia_sockmask.sin_len = 8;
    if (ifp->if_flags & IFF_BROADCAST) {
        ia->ia_broadaddr.sin_len = sizeof(ia->ia_addr);
        ia->ia_broadaddr.sin_family = AF_INET;
    }
    ia->ia_ifp = ifp;
    // Both lists change at raised level, so network interrupt code doesn't find the record on just
    // one of them.
    unsigned s = splnet();
    TAILQ_INSERT_TAIL(&in_ifaddrhead, ia, ia_link);
    TAILQ_INSERT_TAIL(&ifp->if_addrhead, ifa, ifa_link);
    splx(s);
    if (!(ifp->if_flags & IFF_LOOPBACK))
        in_interfaces++;
    return ia;
}

int setDestination(struct ifnet* ifp, struct in_ifaddr* ia, const struct sockaddr_in* dst) {
    if (!(ifp->if_flags & IFF_POINTOPOINT))
        return osErrInvalid;
    // The old destination is needed twice: to undo the change if the driver refuses it, and to
    // name the old route for deletion.
    struct sockaddr_in oldaddr = ia->ia_dstaddr;
    ia->ia_dstaddr = *dst;
    if (ifp->if_ioctl) {
        int error = ifp->if_ioctl(ifp, SIOCSIFDSTADDR, reinterpret_cast<caddr_t>(ia));
        if (error) {
            ia->ia_dstaddr = oldaddr;
            return error;
        }
    }
    if (ia->ia_flags & IFA_ROUTE) {
        // The host route is found by its destination, so the record points at the old one for the
        // delete and at the new one before the add.
        ia->ia_ifa.ifa_dstaddr = sintosa(&oldaddr);
        rtinit(&ia->ia_ifa, RTM_DELETE, RTF_HOST);
        ia->ia_ifa.ifa_dstaddr = sintosa(&ia->ia_dstaddr);
        rtinit(&ia->ia_ifa, RTM_ADD, RTF_HOST | RTF_UP);
    }
    return 0;
}

int addOrChange(struct socket*, struct ifnet* ifp, struct in_ifaddr* ia, struct in_aliasreq* ifra) {
    int maskIsNew = 0, hostIsNew = 1;
    if (ia->ia_addr.sin_family == AF_INET) {
        // An empty address means the current one stays and just the mask or destination changes.
        if (ifra->ifra_addr.sin_len == 0) {
            ifra->ifra_addr = ia->ia_addr;
            hostIsNew = 0;
        } else if (ifra->ifra_addr.sin_addr == ia->ia_addr.sin_addr) {
            hostIsNew = 0;
        }
    }
    if (ifra->ifra_mask.sin_len) {
        // The route must go while the old mask is still in the record, since the mask is part of
        // what identifies it.
        _in_ifscrub(ifp, ia);
        ia->ia_sockmask = ifra->ifra_mask;
        // The mask is kept twice, in network order in ia_sockmask and in host order here; both
        // must change together.
        ia->ia_subnetmask = ntohl(ia->ia_sockmask.sin_addr);
        maskIsNew = 1;
    }
    if ((ifp->if_flags & IFF_POINTOPOINT) && ifra->ifra_dstaddr.sin_family == AF_INET) {
        _in_ifscrub(ifp, ia);
        ia->ia_dstaddr = ifra->ifra_dstaddr;
        maskIsNew = 1;
    }
    int error = 0;
    // Adding the same address again with no mask or destination skips in_ifinit and leaves the
    // route alone.
    if (ifra->ifra_addr.sin_family == AF_INET && (hostIsNew || maskIsNew))
        error = in_ifinit(ifp, ia, &ifra->ifra_addr, 0);
    // This has to follow in_ifinit, which writes a derived broadcast address that would replace
    // the caller's.
    if ((ifp->if_flags & IFF_BROADCAST) && ifra->ifra_broadaddr.sin_family == AF_INET)
        ia->ia_broadaddr = ifra->ifra_broadaddr;
    return error;
}

void deleteRecord(struct ifnet* ifp, struct in_ifaddr* ia) {
    // The route is removed first, while the record still holds the address and mask it was added
    // with; the record is released last, after both lists have let go of it.
    _in_ifscrub(ifp, ia);
    unsigned s = splnet();
    TAILQ_REMOVE(&ifp->if_addrhead, &ia->ia_ifa, ifa_link);
    TAILQ_REMOVE(&in_ifaddrhead, ia, ia_link);
    ifaFree(ia);
    splx(s);
}

bool isInet16(const struct if_laddrreq::sockaddr_storage_in& a) {
    return a.ss_family == AF_INET && a.ss_len == sizeof(struct sockaddr_in);
}
uint32_t inetOf(const struct if_laddrreq::sockaddr_storage_in& a) {
    return reinterpret_cast<const struct sockaddr_in*>(&a)->sin_addr;
}

// Turns the prefix-length form of the requests into in_aliasreq and calls _in_control again for
// adding and deleting. Those calls carry SIOCAIFADDR or SIOCDIFADDR, which don't come back here. A
// get is answered directly.
int in_lifaddr_ioctl(struct socket* so, u_long cmd, caddr_t data, struct ifnet* ifp, struct proc* p) {
    auto* iflr = reinterpret_cast<struct if_laddrreq*>(data);
    if (data == nullptr || ifp == nullptr) {
        Koral_driverReloadRequest("invalid argument to in_lifaddr_ioctl");
        return osErrInvalid;
    }
    switch (cmd) {
    case SIOCGLIFADDR:
        // A get without a prefix ignores the address passed in, so it isn't checked.
        if ((iflr->flags & IFLR_PREFIX) == 0)
            break;
        [[fallthrough]];
    case SIOCALIFADDR:
    case SIOCDLIFADDR:
        if (!isInet16(iflr->addr))
            return osErrInvalid;
        if (iflr->dstaddr.ss_family && !isInet16(iflr->dstaddr))
            return osErrInvalid;
        break;
    default:
        return osErrNotSupported;
    }
    // A length of 33 would make in_len2mask write a fifth byte, past the end of the mask.
    if (iflr->prefixlen > 32)
        return osErrInvalid;

    if (cmd == SIOCALIFADDR) {
        if (iflr->flags & IFLR_PREFIX)
            return osErrInvalid;
        struct in_aliasreq ifra = {};
        memcpy(ifra.ifra_name, iflr->iflr_name, sizeof ifra.ifra_name);
        memcpy(&ifra.ifra_addr, &iflr->addr, sizeof ifra.ifra_addr);
        if (iflr->dstaddr.ss_family)
            memcpy(&ifra.ifra_dstaddr, &iflr->dstaddr, sizeof ifra.ifra_dstaddr);
        // addOrChange takes the mask only when its length is not zero.
        ifra.ifra_mask.sin_len = sizeof ifra.ifra_mask;
        ifra.ifra_mask.sin_family = AF_INET;
        in_len2mask(&ifra.ifra_mask.sin_addr, int(iflr->prefixlen));
        return _in_control(so, SIOCAIFADDR, reinterpret_cast<caddr_t>(&ifra), ifp, p);
    }

    // With a full mask, a delete without a prefix matches one exact address.
    uint32_t mask = 0xffffffff, match = 0;
    bool compare = true;
    if (iflr->flags & IFLR_PREFIX) {
        in_len2mask(&mask, int(iflr->prefixlen));
        match = inetOf(iflr->addr);
        if ((match & mask) != match)
            return osErrInvalid;
    } else if (cmd == SIOCGLIFADDR) {
        // A plain get takes the interface's first Internet address.
        compare = false;
    } else {
        match = inetOf(iflr->addr);
    }
    struct ifaddr* ifa;
    for (ifa = TAILQ_FIRST(&ifp->if_addrhead); ifa; ifa = TAILQ_NEXT(ifa, ifa_link)) {
        if (ifa->ifa_addr->sa_family != AF_INET)
            continue;
        if (!compare || (satosin(ifa->ifa_addr)->sin_addr & mask) == match)
            break;
    }
    if (ifa == nullptr)
        return osErrAddressNotAvailable;
    struct in_ifaddr* ia = ifatoia(ifa);

    if (cmd == SIOCGLIFADDR) {
        memcpy(&iflr->addr, &ia->ia_addr, ia->ia_addr.sin_len);
        if (ifp->if_flags & IFF_POINTOPOINT)
            memcpy(&iflr->dstaddr, &ia->ia_dstaddr, ia->ia_dstaddr.sin_len);
        else
            bzero(&iflr->dstaddr, sizeof iflr->dstaddr);
        iflr->prefixlen = u_int(in_mask2len(&ia->ia_sockmask.sin_addr));
        iflr->flags = 0;
        return 0;
    }
    // The delete names the address of the record found, not the prefix the caller gave, so that
    // _in_control finds exactly this record.
    struct in_aliasreq ifra = {};
    memcpy(ifra.ifra_name, iflr->iflr_name, sizeof ifra.ifra_name);
    ifra.ifra_addr = ia->ia_addr;
    if (ifp->if_flags & IFF_POINTOPOINT)
        ifra.ifra_dstaddr = ia->ia_dstaddr;
    ifra.ifra_mask = ia->ia_sockmask;
    return _in_control(so, SIOCDIFADDR, reinterpret_cast<caddr_t>(&ifra), ifp, p);
}
}  // namespace

int in_mask2len(const uint32_t* mask) {
    const auto* p = reinterpret_cast<const u_char*>(mask);
    int x = 0;
    for (; x < 4 && p[x] == 0xff; x++) {
    }
    int y = 0;
    // A mask of all ones has no next byte to look at.
    if (x < 4)
        for (; y < 8 && (p[x] & (0x80 >> y)); y++) {
        }
    return x * 8 + y;
}

void in_len2mask(uint32_t* mask, int len) {
    auto* p = reinterpret_cast<u_char*>(mask);
    bzero(p, 4);
    int i;
    for (i = 0; i < len / 8; i++)
        p[i] = 0xff;
    // For length 20 two bytes are already 0xff and the remainder is 4: 0xff00 >> 4 is 0xff0, whose
    // low byte 0xf0 gives 255.255.240.0. For length 32 the remainder is 0 and nothing is written
    // past the fourth byte.
    if (len % 8)
        p[i] = u_char((0xff00 >> (len % 8)) & 0xff);
}

void in_socktrim(struct sockaddr_in* ap) {
    const char* cplim = reinterpret_cast<char*>(&ap->sin_addr);
    const char* cp = reinterpret_cast<char*>(&ap->sin_addr + 1);
    ap->sin_len = 0;
    while (--cp >= cplim)
        if (*cp) {
            ap->sin_len = u_char(cp - reinterpret_cast<char*>(ap) + 1);
            break;
        }
}

int in_canforward(uint32_t in) {
    uint32_t i = ntohl(in);
    if (IN_EXPERIMENTAL(i) || IN_MULTICAST(i))
        return 0;
    if (IN_CLASSA(i)) {
        uint32_t net = i & IN_CLASSA_NET;
        // Network 0 and the loopback network, 127 << 24 = 0x7f000000, are not forwarded.
        if (net == 0 || net == (uint32_t(IN_LOOPBACKNET) << IN_CLASSA_NSHIFT))
            return 0;
    }
    return 1;
}

int _in_localaddr(struct in_addr in) {
    uint32_t i = ntohl(in.s_addr);
    for (struct in_ifaddr* ia = TAILQ_FIRST(&in_ifaddrhead); ia; ia = TAILQ_NEXT(ia, ia_link)) {
        if (subnetsarelocal ? (i & ia->ia_netmask) == ia->ia_net : (i & ia->ia_subnetmask) == ia->ia_subnet)
            return 1;
    }
    return 0;
}

int _in_broadcast(struct in_addr address, struct ifnet* ifp) {
    uint32_t in = address.s_addr;
    // These two count as broadcast on every interface, even one without IFF_BROADCAST.
    if (in == INADDR_BROADCAST || in == INADDR_ANY)
        return 1;
    if ((ifp->if_flags & IFF_BROADCAST) == 0)
        return 0;
    uint32_t t = ntohl(in);
    for (struct ifaddr* ifa = TAILQ_FIRST(&ifp->if_addrhead); ifa; ifa = TAILQ_NEXT(ifa, ifa_link)) {
        struct in_ifaddr* ia = ifatoia(ifa);
        if (ifa->ifa_addr->sa_family == AF_INET &&
            (in == ia->ia_broadaddr.sin_addr || in == ia->ia_netbroadcast || t == ia->ia_subnet ||
             t == ia->ia_net) &&
            ia->ia_subnetmask != 0xffffffff)
            return 1;
    }
    return 0;
}

void _in_ifscrub(struct ifnet* ifp, struct in_ifaddr* ia) {
    // The flag makes a second call do nothing, which addOrChange relies on when both mask and
    // destination change.
    if ((ia->ia_flags & IFA_ROUTE) == 0)
        return;
    // The delete has to ask for the same kind of route that in_ifinit added: a host route on
    // loopback and point-to-point interfaces, otherwise a network route.
    if (ifp->if_flags & (IFF_LOOPBACK | IFF_POINTOPOINT))
        rtinit(&ia->ia_ifa, RTM_DELETE, RTF_HOST);
    else
        rtinit(&ia->ia_ifa, RTM_DELETE, 0);
    ia->ia_flags &= ~IFA_ROUTE;
}

int in_ifinit(struct ifnet* ifp, struct in_ifaddr* ia, struct sockaddr_in* sin, int scrub) {
    uint32_t i = ntohl(sin->sin_addr);
    struct sockaddr_in oldaddr = ia->ia_addr;
    unsigned s = splimp();
    // The driver gets the record itself, so the new address must be in place before the call; a
    // refusal puts the old one back.
    ia->ia_addr = *sin;
    if (ifp->if_ioctl) {
        int error = ifp->if_ioctl(ifp, SIOCSIFADDR, reinterpret_cast<caddr_t>(ia));
        if (error) {
            ia->ia_addr = oldaddr;
            splx(s);
            return error;
        }
    }
    splx(s);
    if (scrub) {
        // The existing route belongs to the old address, so the record points at the saved copy
        // while the route is removed.
        ia->ia_ifa.ifa_addr = sintosa(&oldaddr);
        _in_ifscrub(ifp, ia);
        ia->ia_ifa.ifa_addr = sintosa(&ia->ia_addr);
    }
    if (IN_CLASSA(i))
        ia->ia_netmask = IN_CLASSA_NET;
    else if (IN_CLASSB(i))
        ia->ia_netmask = IN_CLASSB_NET;
    else
        ia->ia_netmask = IN_CLASSC_NET;
    if (ia->ia_subnetmask == 0) {
        ia->ia_subnetmask = ia->ia_netmask;
        ia->ia_sockmask.sin_addr = htonl(ia->ia_subnetmask);
    } else {
        ia->ia_netmask &= ia->ia_subnetmask;
    }
    ia->ia_net = i & ia->ia_netmask;
    ia->ia_subnet = i & ia->ia_subnetmask;
    in_socktrim(&ia->ia_sockmask);
    ia->ia_ifa.ifa_metric = int(ifp->if_metric);

    int flags = RTF_UP;
    if (ifp->if_flags & IFF_BROADCAST) {
        ia->ia_broadaddr.sin_addr = htonl(ia->ia_subnet | ~ia->ia_subnetmask);
        ia->ia_netbroadcast = htonl(ia->ia_net | ~ia->ia_netmask);
    } else if (ifp->if_flags & IFF_LOOPBACK) {
        // A loopback address is its own destination, so its host route leads to itself.
        ia->ia_ifa.ifa_dstaddr = ia->ia_ifa.ifa_addr;
        flags |= RTF_HOST;
    } else if (ifp->if_flags & IFF_POINTOPOINT) {
        // Without a destination there is no host route to add; the address is kept and the request
        // succeeds.
        if (ia->ia_dstaddr.sin_family != AF_INET)
            return 0;
        flags |= RTF_HOST;
    }
    int error = rtinit(&ia->ia_ifa, RTM_ADD, flags);
    // Set only when the route went in, so that _in_ifscrub won't try to delete one that doesn't
    // exist.
    if (error == 0)
        ia->ia_flags |= IFA_ROUTE;
    if (ifp->if_flags & IFF_MULTICAST)
        in_addmulti(htonl(INADDR_ALLHOSTS_GROUP), ifp);
    return error;
}

int _in_control(struct socket* so, u_long cmd, caddr_t data, struct ifnet* ifp, struct proc* p) {
    // These requests carry an if_laddrreq and must leave before the data is read as either of the
    // structures below.
    if (cmd == SIOCALIFADDR || cmd == SIOCDLIFADDR || cmd == SIOCGLIFADDR)
        return in_lifaddr_ioctl(so, cmd, data, ifp, p);

    auto* ifr = reinterpret_cast<struct ifreq*>(data);
    auto* ifra = reinterpret_cast<struct in_aliasreq*>(data);
    struct in_ifaddr* ia = nullptr;
    if (ifp)
        ia = recordFor(ifp, satosin(&ifr->ifr_addr)->sin_addr, ifr->ifr_addr.sa_family);

    switch (cmd) {
    case SIOCAIFADDR:
    case SIOCDIFADDR:
        if (ifp == nullptr)
            return osErrAddressNotAvailable;
        if (ifra->ifra_addr.sin_family == AF_INET) {
            // recordFor may have returned just the interface's first address. The walk goes on
            // from there to an exact match or ends with null, which means a new record for an add
            // and an error for a delete.
            for (; ia; ia = TAILQ_NEXT(ia, ia_link))
                if (ia->ia_ifp == ifp && ia->ia_addr.sin_addr == ifra->ifra_addr.sin_addr)
                    break;
        }
        if (cmd == SIOCDIFADDR && ia == nullptr)
            return osErrAddressNotAvailable;
        // A new point-to-point address needs its destination.
        if (cmd == SIOCAIFADDR && ia == nullptr && (ifp->if_flags & IFF_POINTOPOINT) &&
            ifp->if_type != p2pUnitType && ifra->ifra_dstaddr.sin_addr == INADDR_ANY)
            return osErrDestinationRequired;
        [[fallthrough]];
    case SIOCSIFADDR:
    case SIOCSIFNETMASK:
    case SIOCSIFDSTADDR:
        if (ifp == nullptr)
            return osErrAddressNotAvailable;
        // A setter on an interface without an Internet address creates the record first.
        if (ia == nullptr && (ia = newRecord(ifp)) == nullptr)
            return osErrNoBufferSpace;
        break;
    case SIOCSIFBRDADDR:
    case SIOCGIFADDR:
    case SIOCGIFNETMASK:
    case SIOCGIFDSTADDR:
    case SIOCGIFBRDADDR:
        if (ia == nullptr)
            return osErrAddressNotAvailable;
        break;
    }

    // From here on the address requests have both a record and an interface; only commands that
    // the first switch doesn't list can arrive without them.
    switch (cmd) {
    case SIOCGIFADDR:
        *satosin(&ifr->ifr_addr) = ia->ia_addr;
        return 0;
    case SIOCGIFBRDADDR:
        if ((ifp->if_flags & IFF_BROADCAST) == 0)
            return osErrInvalid;
        *satosin(&ifr->ifr_addr) = ia->ia_broadaddr;
        return 0;
    case SIOCGIFDSTADDR:
        if ((ifp->if_flags & IFF_POINTOPOINT) == 0)
            return osErrInvalid;
        *satosin(&ifr->ifr_addr) = ia->ia_dstaddr;
        return 0;
    case SIOCGIFNETMASK:
        *satosin(&ifr->ifr_addr) = ia->ia_sockmask;
        return 0;
    case SIOCSIFDSTADDR:
        return setDestination(ifp, ia, satosin(&ifr->ifr_addr));
    case SIOCSIFBRDADDR:
        if ((ifp->if_flags & IFF_BROADCAST) == 0)
            return osErrInvalid;
        ia->ia_broadaddr = *satosin(&ifr->ifr_addr);
        return 0;
    case SIOCSIFADDR:
        return in_ifinit(ifp, ia, satosin(&ifr->ifr_addr), 1);
    case SIOCSIFNETMASK:
        // The mask arrives in the request's address field. Only the two mask copies change here;
        // the derived subnet, the broadcast addresses and the route stay until in_ifinit runs
        // again.
        ia->ia_sockmask.sin_addr = ifra->ifra_addr.sin_addr;
        ia->ia_subnetmask = ntohl(ia->ia_sockmask.sin_addr);
        return 0;
    case SIOCAIFADDR:
        return addOrChange(so, ifp, ia, ifra);
    case SIOCDIFADDR:
        deleteRecord(ifp, ia);
        return 0;
    default:
        // Commands not known here go to the interface's driver, if it has a handler.
        if (ifp == nullptr || ifp->if_ioctl == nullptr)
            return osErrNotSupported;
        return ifp->if_ioctl(ifp, cmd, data);
    }
}

void in_zero_statics(void) {
    // An empty tail queue points back at its own head, so clearing it to zeros would not be enough
    // for the first insertion.
    TAILQ_INIT(&in_ifaddrhead);
    in_interfaces = 0;
    in_multi_zero_statics();
}
