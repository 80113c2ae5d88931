// Multicast options of a socket: the output interface, time to live and
// loop-back, and up to 20 group memberships. The record exists only while
// something differs from the defaults.
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/netinet/ip_sockopt.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/route.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/routing/nf.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/OsErrno.h"

namespace {
// A socket's multicast settings live in an ip_moptions record that ip_setmoptions creates on the
// first set call and frees again once every field is back at its default. A null record therefore
// means "all defaults", and ip_getmoptions answers from those constants. setOption changes the
// record, using the helpers above it to find the interface and the membership slot. Each slot
// holds one in_multi obtained from in_addmulti, which has to be given back through in_delmulti,
// either by a drop request or by _ip_freemoptions.
constexpr u_long noVif = u_long(-1);

// The interface that has the address (or has it as its point-to-point peer).
struct ifnet* interfaceWithAddress(uint32_t addr) {
    // The first match in list order wins. The peer address is only looked at on point-to-point
    // interfaces.
    for (struct in_ifaddr* ia = in_ifaddrhead.tqh_first; ia; ia = ia->ia_link.tqe_next) {
        if (IA_SIN(ia)->sin_addr == addr)
            return ia->ia_ifp;
        if ((ia->ia_ifp->if_flags & IFF_POINTOPOINT) && ia->ia_dstaddr.sin_addr == addr)
            return ia->ia_ifp;
    }
    return nullptr;
}

// The interface of a membership request: the named one, or by a route to the group.
int requestInterface(const struct ip_mreq& mreq, struct ifnet** ifp) {
    // Without a named interface the routing table decides, so a group covered only by the default
    // route is joined on that route's interface. The interface pointer is read before rtfree gives
    // the reference back.
    if (mreq.imr_interface == INADDR_ANY) {
        struct route ro = {};
        *satosin(&ro.ro_dst) = in_sockaddr(mreq.imr_multiaddr);
        rtalloc(&ro);
        if (ro.ro_rt == nullptr)
            return osErrAddressNotAvailable;
        *ifp = ro.ro_rt->rt_ifp;
        rtfree(ro.ro_rt);
    } else {
        *ifp = interfaceWithAddress(mreq.imr_interface);
    }
    // An unknown address and an interface without multicast support end in the same error, so a
    // successful return guarantees a usable interface.
    if (*ifp == nullptr || !((*ifp)->if_flags & IFF_MULTICAST))
        return osErrAddressNotAvailable;
    return 0;
}

// A membership is identified by interface and group together, so one group can be held on two
// interfaces in two slots. Returns -1 when there is no such pair.
int membershipIndex(const struct ip_moptions* imo, struct ifnet* ifp, uint32_t group) {
    for (int i = 0; i < imo->imo_num_memberships; i++)
        if (imo->imo_membership[i]->inm_ifp == ifp && imo->imo_membership[i]->inm_addr == group)
            return i;
    return -1;
}

// A 1-byte or 4-byte value; *wide tells which was given.
int copyInByteOrInt(struct sockopt* sopt, u_int* value, bool* wide) {
    *wide = sopt->sopt_valsize != 1;
    // A size of 1 is read as a byte and any other size as a full u_int, since programs pass both
    // forms for these options.
    if (!*wide) {
        u_char byte;
        int error = sooptcopyin(sopt, &byte, 1, 1);
        *value = byte;
        return error;
    }
    return sooptcopyin(sopt, value, sizeof *value, sizeof *value);
}

int setOption(struct sockopt* sopt, struct ip_moptions* imo) {
    int error = 0;
    switch (sopt->sopt_name) {
    // Setting is refused, so the field keeps the noVif that ip_setmoptions gave it and never stops
    // the record from being freed.
    case IP_MULTICAST_VIF:
        return osErrNotSupported;
    case IP_MULTICAST_IF: {
        uint32_t addr;
        if ((error = sooptcopyin(sopt, &addr, sizeof addr, sizeof addr)) != 0)
            return error;
        // INADDR_ANY withdraws an earlier choice and puts the field back to its default.
        if (addr == INADDR_ANY) {
            imo->imo_multicast_ifp = nullptr;
            return 0;
        }
        struct ifnet* ifp = interfaceWithAddress(addr);
        if (ifp == nullptr || !(ifp->if_flags & IFF_MULTICAST))
            return osErrAddressNotAvailable;
        imo->imo_multicast_ifp = ifp;
        return 0;
    }
    case IP_MULTICAST_TTL: {
        u_int ttl;
        bool wide;
        if ((error = copyInByteOrInt(sopt, &ttl, &wide)) != 0)
            return error;
        // The value is unsigned, so a passed -1 arrives as 4294967295 and is refused here as well.
        // 0 is accepted. The test must precede the cast to u_char, which would turn 256 into 0.
        if (ttl > 255)
            return osErrInvalid;
        imo->imo_multicast_ttl = u_char(ttl);
        return 0;
    }
    case IP_MULTICAST_LOOP: {
        u_int loop;
        bool wide;
        if ((error = copyInByteOrInt(sopt, &loop, &wide)) != 0)
            return error;
        // Any nonzero value is stored as 1, which lets the comparison with the default work.
        imo->imo_multicast_loop = loop != 0;
        return 0;
    }
    case IP_ADD_MEMBERSHIP:
    case IP_DROP_MEMBERSHIP: {
        struct ip_mreq mreq;
        if ((error = sooptcopyin(sopt, &mreq, sizeof mreq, sizeof mreq)) != 0)
            return error;
        if (!IN_MULTICAST(ntohl(mreq.imr_multiaddr)))
            return osErrInvalid;
        struct ifnet* ifp;
        // A drop resolves the interface too, because the slot is found by the pair of interface
        // and group.
        if ((error = requestInterface(mreq, &ifp)) != 0)
            return error;
        int i = membershipIndex(imo, ifp, mreq.imr_multiaddr);
        if (sopt->sopt_name == IP_DROP_MEMBERSHIP) {
            if (i < 0)
                return osErrAddressNotAvailable;
            // The membership is released before its slot is overwritten. The later slots then move
            // down to keep the array dense: with 5 memberships, dropping index 1 moves 2 to 4 into
            // 1 to 3 and leaves a count of 4.
            in_delmulti(imo->imo_membership[i]);
            for (++i; i < imo->imo_num_memberships; i++)
                imo->imo_membership[i - 1] = imo->imo_membership[i];
            imo->imo_num_memberships--;
            return 0;
        }
        if (i >= 0)
            return osErrAddressInUse;
        // Guards the fixed array. Duplicates are refused before this, so joining a held group
        // again reports "in use" even when the table is full.
        if (imo->imo_num_memberships == IP_MAX_MEMBERSHIPS)
            return osErrTooManyMemberships;
        struct in_multi* inm = in_addmulti(mreq.imr_multiaddr, ifp);
        if (inm == nullptr)
            return osErrNoBufferSpace;
        // The count grows only after in_addmulti has succeeded, so the slots below it always hold
        // valid pointers.
        imo->imo_membership[imo->imo_num_memberships++] = inm;
        return 0;
    }
    }
    return osErrNotSupported;
}
}  // namespace

// May replace *imop in both directions: null becomes a new record, and a record becomes null.
// Callers must read the pointer again after the call.
int ip_setmoptions(struct sockopt* sopt, struct ip_moptions** imop) {
    struct ip_moptions* imo = *imop;
    if (imo == nullptr) {
        imo = static_cast<struct ip_moptions*>(malloc(sizeof *imo, M_TEMP, M_NOWAIT));
        if (imo == nullptr)
            return osErrNoBufferSpace;
        // malloc leaves the memory unset here, and both setOption and the default test below read
        // these fields, so all of them are filled first.
        imo->imo_multicast_ifp = nullptr;
        imo->imo_multicast_ttl = IP_DEFAULT_MULTICAST_TTL;
        imo->imo_multicast_loop = IP_DEFAULT_MULTICAST_LOOP;
        imo->imo_num_memberships = 0;
        imo->imo_multicast_vif = noVif;
        *imop = imo;
    }
    int error = setOption(sopt, imo);
    // Runs after failures too, so a rejected first request leaves no record behind. Setting the
    // time to live to another value and then back to the default likewise ends with *imop null.
    // One remaining membership is enough to keep the record.
    if (imo->imo_multicast_ifp == nullptr && imo->imo_multicast_vif == noVif &&
        imo->imo_multicast_ttl == IP_DEFAULT_MULTICAST_TTL && imo->imo_multicast_loop == IP_DEFAULT_MULTICAST_LOOP &&
        imo->imo_num_memberships == 0) {
        free(imo, M_TEMP);
        *imop = nullptr;
    }
    return error;
}

int ip_getmoptions(struct sockopt* sopt, struct ip_moptions* imo) {
    switch (sopt->sopt_name) {
    case IP_MULTICAST_VIF: {
        // Converting noVif to int yields -1, the same answer as without a record.
        int vif = imo ? int(imo->imo_multicast_vif) : -1;
        return sooptcopyout(sopt, &vif, sizeof vif);
    }
    case IP_MULTICAST_IF: {
        uint32_t addr = INADDR_ANY;
        if (imo && imo->imo_multicast_ifp) {
            // Only the interface is stored, so the answer is its first listed address, which can
            // differ from the one that was set. INADDR_ANY stands for no choice.
            for (struct in_ifaddr* ia = in_ifaddrhead.tqh_first; ia; ia = ia->ia_link.tqe_next) {
                if (ia->ia_ifp == imo->imo_multicast_ifp) {
                    addr = IA_SIN(ia)->sin_addr;
                    break;
                }
            }
        }
        return sooptcopyout(sopt, &addr, sizeof addr);
    }
    case IP_MULTICAST_TTL:
    case IP_MULTICAST_LOOP: {
        u_char value = sopt->sopt_name == IP_MULTICAST_TTL
                           ? (imo ? imo->imo_multicast_ttl : u_char(IP_DEFAULT_MULTICAST_TTL))
                           : (imo ? imo->imo_multicast_loop : u_char(IP_DEFAULT_MULTICAST_LOOP));
        // The answer takes the width the caller asked for: one byte for a size of 1, otherwise a
        // u_int.
        if (sopt->sopt_valsize == 1)
            return sooptcopyout(sopt, &value, 1);
        u_int wide = value;
        return sooptcopyout(sopt, &wide, sizeof wide);
    }
    }
    return osErrNoProtocolOption;
}

// Accepts null. The memberships go back first, because the record holds the pointers needed to
// release them. The caller's own pointer is not cleared.
void _ip_freemoptions(struct ip_moptions* imo) {
    if (imo == nullptr)
        return;
    for (int i = 0; i < imo->imo_num_memberships; i++)
        in_delmulti(imo->imo_membership[i]);
    free(imo, M_TEMP);
}
