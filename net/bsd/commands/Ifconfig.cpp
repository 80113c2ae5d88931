// The BSD stack's interface configuration command as a function of an
// argument vector (BOOTP calls it for lo0 and for each configured port). It
// works through address requests on a datagram socket of "BsdSock".
#include <string.h>
#include "net/bsd/netinet/in.h"
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/if_dl.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/socket/SocketOpTable.h"
#include "prom/boot/BootpHooks.h"
#include "prom/driverapi/CNumber.h"
#include "prom/driverapi/DottedAddress.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace {
constexpr int listingSize = 960;
constexpr int nameSize = 32;
constexpr int AF_APPLETALK = 16;
constexpr int AF_IPX = 23;

// Selects where a parsed address goes: RIDADDR is the address to remove, the others are fields of
// the add request. DSTADDR serves both the destination and the broadcast address.
enum Which { RIDADDR, ADDR, MASK, DSTADDR };

struct afswtch;
using Setter = void (*)(const char* value, int parameter, int s, const afswtch* afp);
using Parser = bool (*)(const char* value, Which which);

// One address family: its parser, the ioctl codes to remove and to add an address, and the
// requests they take. A null request or a zero code means the family lacks that operation.
struct afswtch {
    const char* af_name;
    short af_af;
    Parser af_getaddr;
    u_long af_difaddr;
    u_long af_aifaddr;
    void* af_ridreq;
    void* af_addreq;
};

// The command's state, reset at the start of every call.
struct State {
    struct ifreq ifr;
    struct ifreq ridreq;
    struct in_aliasreq addreq;
    char name[nameSize];
    int flags, metric, mtu;
    // setaddr counts the addresses seen. doalias is 0 for a plain address, 1 after "alias" or
    // "add", and -1 after a removal word. clearaddr and newaddr decide which of the two address
    // requests ifconfig sends after the last word.
    int setaddr, setipdst, doalias, clearaddr, newaddr;
    u_short atNetFirst, atNetLast;
    int atPhase;
    int lastError;
    // Set by a keyword whose address could not be parsed; ifconfig tests it after the whole line
    // has been read.
    bool badValue;
};
// A single static state shared by the setters, which is why two calls must not overlap.
State st;

// Words its message from st.lastError, so it belongs directly after the request() that failed.
void Perror(const char* text) {
    if (st.lastError == osErrNotPermitted)
        Koral_driverPrintf("%s: permission denied", text);
    else if (st.lastError == osErrNoDevice)
        Koral_driverPrintf("%s: no such interface", text);
    else
        Koral_driverPrintf("%s", text);
}

// A request on the socket: 0, or -1 with its error kept for Perror.
int request(int s, u_long cmd, void* data) {
    int r = dds_ioctl(s, cmd, data);
    if (r < 0) {
        // The socket call returns errors as negative numbers; lastError keeps them positive, to
        // compare with the osErr constants.
        st.lastError = -r;
        return -1;
    }
    return 0;
}

struct sockaddr_in* inetTarget(Which which) {
    switch (which) {
    case RIDADDR:
        return reinterpret_cast<struct sockaddr_in*>(&st.ridreq.ifr_addr);
    case ADDR:
        return &st.addreq.ifra_addr;
    case MASK:
        return &st.addreq.ifra_mask;
    default:
        return &st.addreq.ifra_dstaddr;
    }
}

// Fills the chosen field with a dotted address. The family is left unset for a netmask, which is a
// bit pattern and not an address.
bool in_getaddr(const char* value, Which which) {
    struct sockaddr_in* sin = inetTarget(which);
    sin->sin_len = sizeof *sin;
    if (which != MASK)
        sin->sin_family = AF_INET;
    uint32_t addr;
    if (!parseDottedAddress(value, reinterpret_cast<uint8_t*>(&addr))) {
        Koral_driverPrintf("%s: bad value\n", value);
        return false;
    }
    sin->sin_addr = addr;
    return true;
}

// Six hexadecimal bytes separated by colons ("%x:%x:%x:%x:%x:%x").
bool sixHexBytes(const char* value, u_char* out) {
    // Accepts "8:0:2b:1:2:3" as 08 00 2b 01 02 03. Five bytes fail at the missing colon, and seven
    // at the final test, which finds ":" where the text should end.
    const char* p = value;
    for (int i = 0; i < 6; i++) {
        const char* end;
        long b = readCNumber(p, 16, &end);
        // An unmoved end pointer means no digits were found, which catches empty parts such as
        // "8::1".
        if (end == p || b < 0 || b > 0xff)
            return false;
        out[i] = u_char(b);
        p = end;
        if (i < 5 && *p++ != ':')
            return false;
    }
    return *p == '\0';
}

void storeLinkAddress(struct sockaddr* sa, const u_char* mac) {
    // The length here is that of the hardware address, six bytes, not the size of the sockaddr.
    sa->sa_len = 6;
    sa->sa_family = AF_LINK;
    memcpy(sa->sa_data, mac, 6);
}

bool ether_getaddr(const char* value, Which which) {
    if (which == MASK) {
        Koral_driverPrintf("Ethernet does not use netmasks\n");
        return true;
    }
    u_char mac[6];
    if (!sixHexBytes(value, mac)) {
        Koral_driverPrintf("malformed ether address\n");
        return true;
    }
    // Goes to ridreq whatever field was asked for, because the "ether" row below uses ridreq as
    // its add request.
    storeLinkAddress(&st.ridreq.ifr_addr, mac);
    return true;
}

// The first row is the default when no family is named, so "inet" must stay first. "ether" has no
// removal request, and its add request sets the hardware address.
afswtch afs[] = {
    {"inet", AF_INET, in_getaddr, SIOCDIFADDR, SIOCAIFADDR, &st.ridreq, &st.addreq},
    {"ipx", AF_IPX, nullptr, SIOCDIFADDR, SIOCAIFADDR, &st.ridreq, &st.addreq},
    {"atalk", AF_APPLETALK, nullptr, SIOCDIFADDR, SIOCAIFADDR, &st.addreq, &st.addreq},
    {"ether", AF_LINK, ether_getaddr, 0, SIOCSIFLLADDR, nullptr, &st.ridreq},
};

const afswtch* findFamily(const char* name) {
    for (const afswtch& a : afs)
        if (strcmp(a.af_name, name) == 0)
            return &a;
    return nullptr;
}

// A family without a parser takes the word without storing it, and badValue stays as it was.
void getaddr(const afswtch* afp, const char* value, Which which) {
    if (afp->af_getaddr && !afp->af_getaddr(value, which))
        st.badValue = true;
}

// A plain address replaces the old one, so it also asks for a removal. After "alias" it is only
// added, and after a removal word it goes into the removal request. "ether" is exempt because its
// row has no removal code.
void setifaddr(const char* value, int, int, const afswtch* afp) {
    st.setaddr++;
    if (st.doalias == 0 && afp->af_af != AF_LINK)
        st.clearaddr = 1;
    getaddr(afp, value, st.doalias >= 0 ? ADDR : RIDADDR);
}
void setifnetmask(const char* value, int, int, const afswtch* afp) { getaddr(afp, value, MASK); }
void setifbroadaddr(const char* value, int, int, const afswtch* afp) { getaddr(afp, value, DSTADDR); }
void setifdstaddr(const char* value, int, int, const afswtch* afp) { getaddr(afp, value, DSTADDR); }
void setifipdst(const char* value, int, int, const afswtch*) {
    // Parsed as an inet address whatever family was named.
    if (!in_getaddr(value, DSTADDR))
        st.badValue = true;
    st.setipdst++;
    st.clearaddr = 0;
    st.newaddr = 0;
}

void notealias(const char*, int parameter, int, const afswtch*) {
    if (st.setaddr && st.doalias == 0 && parameter < 0)
        memcpy(&st.ridreq.ifr_addr, &st.addreq.ifra_addr, sizeof st.ridreq.ifr_addr);
    st.doalias = parameter;
    if (parameter < 0) {
        st.clearaddr = 1;
        st.newaddr = 0;
    } else {
        // Takes back the removal that a plain address before "alias" had asked for, so the
        // existing address stays.
        st.clearaddr = 0;
    }
}

// Reads the current flags, changes the given bits and writes them back, leaving the other flags as
// they were. The request goes out at once, while the words are still being read.
void setifflags(const char* value, int parameter, int s, const afswtch*) {
    struct ifreq my = {};
    memcpy(my.ifr_name, st.name, sizeof my.ifr_name);
    if (request(s, SIOCGIFFLAGS, &my) < 0) {
        Perror("ioctl (SIOCGIFFLAGS)");
        return;
    }
    // The cast keeps a set top bit from spreading through the int as a sign.
    int flags = u_short(my.ifr_flags);
    if (parameter < 0)
        flags &= ~-parameter;
    else
        flags |= parameter;
    my.ifr_flags = short(flags);
    if (request(s, SIOCSIFFLAGS, &my) < 0)
        Perror(value);
}

void setNumber(const char* value, u_long cmd, const char* warning, int s) {
    struct ifreq my = {};
    memcpy(my.ifr_name, st.name, sizeof my.ifr_name);
    const char* end;
    // The number travels in ifr_metric for the MTU as well, since the members of the request's
    // union share their storage.
    my.ifr_metric = int(readCNumber(value, 0, &end));
    if (request(s, cmd, &my) < 0)
        Koral_driverPrintf("%s", warning);
}
void setifmetric(const char* value, int, int s, const afswtch*) {
    setNumber(value, SIOCSIFMETRIC, "ioctl: warning (set metric)\n", s);
}
void setifmtu(const char* value, int, int s, const afswtch*) {
    setNumber(value, SIOCSIFMTU, "ioctl: warning (set mtu)\n", s);
}

// Sends its request at once, unlike an address given with the "ether" family, which waits for the
// end of the line.
void setiflladdr(const char* value, int, int s, const afswtch*) {
    u_char mac[6];
    if (!sixHexBytes(value, mac)) {
        Koral_driverPrintf("malformed link-level address\n");
        return;
    }
    struct ifreq my = {};
    memcpy(my.ifr_name, st.name, sizeof my.ifr_name);
    storeLinkAddress(&my.ifr_addr, mac);
    if (request(s, SIOCSIFLLADDR, &my) < 0)
        Koral_driverPrintf("ioctl: warning (set lladdr)\n");
}

// For "100-200" the first number stops at the "-", the second starts behind it, and the text must
// end there. "5-3" and "0-9" are refused.
void setatrange(const char* value, int, int, const afswtch*) {
    const char* end;
    unsigned first = unsigned(readCNumber(value, 10, &end)), last = 0;
    bool ok = end != value && *end == '-';
    if (ok) {
        const char* second = end + 1;
        last = unsigned(readCNumber(second, 10, &end));
        ok = end != second && *end == '\0';
    }
    // The upper limit matters because both ends are stored as 16-bit values; first needs no limit
    // of its own, as it may not exceed last.
    if (!ok || first == 0 || first > last || last > 0xffff) {
        Koral_driverPrintf("%s: illegal net range: %u-%u", value, first, last);
        return;
    }
    st.atNetFirst = u_short(first);
    st.atNetLast = u_short(last);
}
void setatphase(const char* value, int, int, const afswtch*) {
    if (strcmp(value, "1") == 0)
        st.atPhase = 1;
    else if (strcmp(value, "2") == 0)
        st.atPhase = 2;
    else
        Koral_driverPrintf("%s: illegal phase", value);
}

// Marks a keyword that takes the next word as its value. It lies outside the 16-bit range of the
// interface flags, so it cannot be mistaken for a flag parameter.
constexpr int NEXTARG = 0xffffff;

struct cmd {
    const char* c_name;
    int c_parameter;
    Setter c_func;
};
// The keywords; an unknown word is the address, or after one the destination.
const cmd cmds[] = {
    {"up", IFF_UP, setifflags},           {"down", -IFF_UP, setifflags},
    {"arp", -IFF_NOARP, setifflags},      {"-arp", IFF_NOARP, setifflags},
    {"debug", IFF_DEBUG, setifflags},     {"-debug", -IFF_DEBUG, setifflags},
    {"add", 1, notealias},                {"alias", 1, notealias},
    {"-alias", -1, notealias},            {"delete", -1, notealias},
    {"remove", -1, notealias},            {"netmask", NEXTARG, setifnetmask},
    {"range", NEXTARG, setatrange},       {"phase", NEXTARG, setatphase},
    {"metric", NEXTARG, setifmetric},     {"broadcast", NEXTARG, setifbroadaddr},
    {"ipdst", NEXTARG, setifipdst},       {"link0", IFF_LINK0, setifflags},
    {"-link0", -IFF_LINK0, setifflags},   {"link1", IFF_LINK1, setifflags},
    {"-link1", -IFF_LINK1, setifflags},   {"link2", IFF_LINK2, setifflags},
    {"-link2", -IFF_LINK2, setifflags},   {"normal", -IFF_LINK0, setifflags},
    {"compress", IFF_LINK0, setifflags},  {"noicmp", IFF_LINK1, setifflags},
    {"mtu", NEXTARG, setifmtu},           {"lladdr", NEXTARG, setiflladdr},
};
const cmd addressWord = {nullptr, 0, setifaddr};
const cmd destinationWord = {nullptr, 0, setifdstaddr};

// Never returns null. A misspelt keyword is therefore taken as an address, and for "inet" it then
// fails in the parser.
const cmd* lookup(const char* word) {
    for (const cmd& c : cmds)
        if (strcmp(word, c.c_name) == 0)
            return &c;
    return st.setaddr ? &destinationWord : &addressWord;
}

// Runs the keywords on the named interface: 0, or 1 when a socket, a value or
// a request failed.
int ifconfig(int argc, char** argv, const afswtch* afp) {
    if (afp == nullptr)
        afp = &afs[0];
    // Link-level requests go through an inet socket, so AF_LINK is not used to open one.
    st.ifr.ifr_addr.sa_family = u_char(afp->af_af == AF_LINK ? AF_INET : afp->af_af);
    memcpy(st.ifr.ifr_name, st.name, sizeof st.ifr.ifr_name);
    int s = dds_socket(st.ifr.ifr_addr.sa_family, SOCK_DGRAM, 0);
    if (s < 0) {
        Koral_driverPrintf("ifconfig: can not open socket");
        return 1;
    }
    // Flag, metric, MTU and "lladdr" words send their requests within this loop, in the order
    // given. Address words only fill st; their requests follow the loop, which is why "netmask"
    // may stand after the address.
    while (argc > 0) {
        const cmd* p = lookup(*argv);
        if (p->c_parameter == NEXTARG) {
            if (argc < 2 || argv[1] == nullptr) {
                Koral_driverPrintf("%s requires argument\n", p->c_name);
                dds_close(s);
                return 1;
            }
            p->c_func(argv[1], 0, s, afp);
            // Skips the value; the step below skips the keyword as well, so "mtu 1500" uses up two
            // words.
            argc--, argv++;
        } else {
            p->c_func(*argv, p->c_parameter, s, afp);
        }
        argc--, argv++;
    }
    // A value that could not be read ends the call before any request.
    if (st.badValue) {
        dds_close(s);
        return 1;
    }
    int answer = 0;
    if (st.clearaddr) {
        if (afp->af_ridreq == nullptr || afp->af_difaddr == 0) {
            Koral_driverPrintf("interface %s cannot change %s addresses!\n", st.name, afp->af_name);
            // A refused removal also cancels the add, so the new address is not placed beside one
            // that was meant to go.
            st.clearaddr = st.newaddr = 0;
        }
    }
    // The removal comes before the add, so replacing an address does not delete the one just set.
    if (st.clearaddr) {
        memcpy(static_cast<struct ifreq*>(afp->af_ridreq)->ifr_name, st.name, IFNAMSIZ);
        if (request(s, afp->af_difaddr, afp->af_ridreq) < 0) {
            // No earlier address: nothing to remove.
            if (!(st.lastError == osErrAddressNotAvailable && st.doalias >= 0)) {
                Perror("ioctl (SIOCDIFADDR)");
                answer = 1;
            }
        }
    }
    // Reached also when the removal failed; answer then stays 1 even if the add succeeds.
    if (st.newaddr) {
        if (afp->af_addreq == nullptr || afp->af_aifaddr == 0) {
            // the unit's own text, kept as stored logs and peers match it
            Koral_driverPrintf("interface %s cannot change %s addresses!n", st.name, afp->af_name);
            st.newaddr = 0;
        }
    }
    if (st.newaddr) {
        // The cast holds because both request types begin with the interface name.
        memcpy(static_cast<struct ifreq*>(afp->af_addreq)->ifr_name, st.name, IFNAMSIZ);
        if (request(s, afp->af_aifaddr, afp->af_addreq) < 0) {
            Perror("ioctl (SIOCAIFADDR)");
            answer = 1;
        }
    }
    dds_close(s);
    return answer;
}

bool linkLevelNamed(const struct ifreq* entry, const char* name) {
    if (entry->ifr_addr.sa_family != AF_LINK)
        return false;
    auto* sdl = reinterpret_cast<const struct sockaddr_dl*>(&entry->ifr_addr);
    // The name in a link-level address has a length but no terminator, so the lengths are compared
    // first; "en1" therefore does not match "en10".
    return sdl->sdl_nlen == strlen(name) && memcmp(sdl->sdl_data, name, sdl->sdl_nlen) == 0;
}
}  // namespace

// Takes the interface name, an optional family and then the keywords. It looks for the name in the
// stack's interface list and runs the keywords only if it is there; returns 0, or 1 on failure.
int Ifconfig(int argc, char** argv) {
    memset(&st, 0, sizeof st);
    // Adding an address is the default; the removal words and "ipdst" switch it off.
    st.newaddr = 1;
    const afswtch* afp = nullptr;
    bool named = argc >= 1;
    if (named) {
        // The memset above supplies the terminator when the name is cut to 31 characters.
        strncpy(st.name, argv[0], nameSize - 1);
        argc--, argv++;
        // If the next word is no family it stays in place as the first keyword, and the null afp
        // makes ifconfig fall back to "inet".
        if (argc > 0 && (afp = findFamily(argv[0])) != nullptr)
            argc--, argv++;
    }
    int s = dds_socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        Koral_driverPrintf("ifconfig: couldn't open socket, AF = %d\n", AF_INET);
        return 1;
    }
    auto* buf = static_cast<char*>(Koral_driverAllocate(listingSize));
    if (buf == nullptr) {
        Koral_driverPrintf("ifconfig: no memory for the interface list\n");
        dds_close(s);
        return 1;
    }
    struct ifconf ifc = {listingSize, buf};
    if (dds_ioctl(s, SIOCGIFCONF, &ifc) < 0) {
        Koral_driverPrintf("ifconfig: couldn't ioctl(GIFCONF) socket, AF = %d\n", AF_INET);
        Koral_driverDeallocate(buf);
        dds_close(s);
        return 1;
    }
    int answer = 0;
    bool found = false;
    // Entries vary in length, so the walk goes by bytes and not by array index.
    for (char* next = buf; next < buf + ifc.ifc_len;) {
        auto* entry = reinterpret_cast<struct ifreq*>(next);
        int addrLen = entry->ifr_addr.sa_len;
        // An address takes at least a full sockaddr. With 16 bytes each for name and sockaddr, an
        // address length of 28 steps 44 bytes, and one of 16 or less steps 32.
        next += IFNAMSIZ + (addrLen > int(sizeof(struct sockaddr)) ? addrLen : int(sizeof(struct sockaddr)));
        // An empty name means the walk no longer stands at the start of an entry, so the rest of
        // the list cannot be read.
        if (entry->ifr_name[0] == '\0') {
            Koral_driverPrintf("out of sync parsing NET_RT_IFLIST\n");
            Koral_driverDeallocate(buf);
            dds_close(s);
            return 1;
        }
        // A separate request, because the answer overwrites the union in which the list entry
        // keeps the address still needed below.
        struct ifreq flagsReq = {};
        memcpy(flagsReq.ifr_name, entry->ifr_name, IFNAMSIZ);
        if (dds_ioctl(s, SIOCGIFFLAGS, &flagsReq) < 0) {
            Koral_driverPrintf("ifconfig: couldn't ioctl(GIFFLAGS) socket, AF = %d\n", AF_INET);
            Koral_driverDeallocate(buf);
            dds_close(s);
            return 1;
        }
        st.flags = u_short(flagsReq.ifr_flags);
        if (!named) {
            if (entry->ifr_addr.sa_family == AF_LINK)
                Koral_driverPrintf("trying ifconfig(status), NIY\n");
            continue;
        }
        // Only the link-level entry carries the name in its address, so the interface's other
        // address entries are passed over and the keywords run once.
        if (!linkLevelNamed(entry, st.name))
            continue;
        found = true;
        if (argc > 0)
            answer = ifconfig(argc, argv, afp);
        else
            Koral_driverPrintf("trying ifconfig(status), NIY\n");
        break;
    }
    Koral_driverDeallocate(buf);
    if (named && !found) {
        Koral_driverPrintf("interface %s does not exist", st.name);
        answer = 1;
    }
    dds_close(s);
    return answer;
}
