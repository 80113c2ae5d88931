// The ported interface command: lists interfaces, attaches a published
// driver as an interface and sets addresses, flags and values, all through
// the interface ioctls of an AF_INET datagram socket.
#include <string.h>
#include "net/linux/commands/ap.h"
#include "prom/boot/BootpHooks.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {

// Shows and changes network interfaces through ioctls on one datagram socket. ifconfig opens that
// socket in skfd, reads the options and the interface name, and closes it before returning. With
// no further words if_print collects each interface through if_fetch and prints it with ife_print;
// otherwise configure works through the keywords from left to right. The helpers all use the
// shared socket, so they work only while ifconfig is running. Failed requests are gathered into
// the result and do not stop the keywords that follow.
struct enet_stats {
    int rx_packets, tx_packets, rx_errors, tx_errors, rx_dropped, tx_dropped, multicast, collisions,
        rx_length_errors, rx_over_errors, rx_crc_errors, rx_frame_errors, rx_fifo_errors, rx_missed_errors,
        tx_aborted_errors, tx_carrier_errors, tx_fifo_errors, tx_heartbeat_errors, tx_window_errors;
};

// One interface as if_fetch gathers it from several requests. A value whose request failed stays
// zero.
struct interface {
    char name[16];
    short type;
    short flags;
    int metric;
    int mtu;
    ifmap map;
    sockaddr_gen addr;
    sockaddr_gen dstaddr;
    sockaddr_gen broadaddr;
    sockaddr_gen netmask;
    char hwaddr[32];
    enet_stats stats;
};

constexpr unsigned SIOCGIFMAP = 0x8970;
constexpr int HW_LOOPBACK = 255;

int opt_a, opt_i, opt_v;
int skfd = -1;
int addr_family;

int request(unsigned cmd, ifreq* ifr) { return KoralDriverSocket_ioctl(skfd, cmd, ifr); }

// Each request starts from a zeroed record holding the name, because an answer overwrites the
// union that shares the record with it.
ifreq named(const char* name) {
    ifreq ifr{};
    copyName(ifr.ifr_ifrn.ifrn_name, name, sizeof ifr.ifr_ifrn.ifrn_name);
    return ifr;
}

// Reads the current flags, adds and removes the given bits and writes them back, so other flags
// survive. A failed read returns -1 without a message, a failed write prints its line.
int change_flags(const char* ifname, short set, short clear) {
    ifreq ifr = named(ifname);
    if (request(SIOCGIFFLAGS, &ifr) < 0)
        return -1;
    ifr.ifr_ifru.ifru_flags = uint16_t((ifr.ifr_ifru.ifru_flags | set) & ~clear);
    if (request(SIOCSIFFLAGS, &ifr) < 0) {
        Koral_driverPrintf("SIOCSIFFLAGS: \n");
        return -1;
    }
    return 0;
}

int set_flag(const char* ifname, short flag) { return change_flags(ifname, flag, 0); }
int clr_flag(const char* ifname, short flag) { return change_flags(ifname, 0, flag); }

// Fails only if the flags cannot be read, which is taken to mean that there is no such interface.
// The later requests are optional.
int if_fetch(const char* ifname, interface* ife) {
    memset(ife, 0, sizeof *ife);
    // One byte less than the field leaves the zero from memset at the end, so the name is
    // terminated even when it is cut.
    copyName(ife->name, ifname, sizeof ife->name - 1);
    ifreq ifr = named(ifname);
    if (request(SIOCGIFFLAGS, &ifr) < 0)
        return -1;
    ife->flags = short(ifr.ifr_ifru.ifru_flags);
    ifr = named(ifname);
    if (request(SIOCGIFADDR, &ifr) >= 0)
        ife->addr = ifr.ifr_ifru.ifru_addr;
    ifr = named(ifname);
    if (request(OLD_SIOCGIFHWADDR, &ifr) >= 0) {
        memcpy(ife->hwaddr, ifr.ifr_ifru.ifru_addr.sa_data, 8);
        // The family field of the answer carries the hardware type that ife_print tests later.
        ife->type = short(ifr.ifr_ifru.ifru_addr.sa_family);
    }
    ifr = named(ifname);
    if (request(SIOCGIFMETRIC, &ifr) >= 0)
        ife->metric = ifr.ifr_ifru.ifru_metric;
    ifr = named(ifname);
    if (request(SIOCGIFMTU, &ifr) >= 0)
        ife->mtu = ifr.ifr_ifru.ifru_mtu;
    ifr = named(ifname);
    if (request(SIOCGIFMAP, &ifr) >= 0)
        ife->map = ifr.ifr_ifru.ifru_map;
    ifr = named(ifname);
    if (request(SIOCGIFDSTADDR, &ifr) >= 0)
        ife->dstaddr = ifr.ifr_ifru.ifru_addr;
    ifr = named(ifname);
    if (request(SIOCGIFBRDADDR, &ifr) >= 0)
        ife->broadaddr = ifr.ifr_ifru.ifru_addr;
    ifr = named(ifname);
    if (request(SIOCGIFNETMASK, &ifr) >= 0)
        ife->netmask = ifr.ifr_ifru.ifru_addr;
    ifr = named(ifname);
    if (request(SIOCGIFMAP, &ifr) >= 0)
        ife->map = ifr.ifr_ifru.ifru_map;
    return 0;
}

// Prints one gathered record. Each call prints at most one address, because the address printers
// share a static buffer and a second text would overwrite the first.
void ife_print(interface* ptr) {
    aftype* ap = get_afntype(ptr->addr.sa_family);
    // A name starting with "lo" gets the loopback type in the record itself, which also suppresses
    // the interrupt line further down.
    if (strncmp(ptr->name, "lo", 2) == 0)
        ptr->type = HW_LOOPBACK;
    hwtype* hw = get_hwntype(ptr->type);
    Koral_driverPrintf("%s  Link encap:%s  ", ptr->name, hw->title);
    Koral_driverPrintf("HWaddr %s", hw->print(reinterpret_cast<unsigned char*>(ptr->hwaddr)));
    Koral_driverPrintf("\n          %s addr:%s", ap->name, ap->sprint(&ptr->addr, 1));
    // The far end of a point-to-point link takes the place of the broadcast address.
    if (ptr->flags & IFF_POINTOPOINT)
        Koral_driverPrintf("  P-t-P:%s  ", ap->sprint(&ptr->dstaddr, 1));
    else
        Koral_driverPrintf("  Bcast:%s  ", ap->sprint(&ptr->broadaddr, 1));
    Koral_driverPrintf("Mask:%s\n", ap->sprint(&ptr->netmask, 1));
    Koral_driverPrintf("          ");
    if (ptr->flags == 0)
        Koral_driverPrintf("[NO FLAGS] ");
    static const struct {
        uint16_t bit;
        const char* word;
    } words[] = {{IFF_UP, "UP "},           {IFF_BROADCAST, "BROADCAST "},   {IFF_DEBUG, "DEBUG "},
                 {IFF_LOOPBACK, "LOOPBACK "}, {IFF_POINTOPOINT, "POINTOPOINT "}, {IFF_NOTRAILERS, "NOTRAILERS "},
                 {IFF_RUNNING, "RUNNING "},  {IFF_NOARP, "NOARP "},           {IFF_PROMISC, "PROMISC "},
                 {IFF_ALLMULTI, "ALLMULTI "}, {IFF_SLAVE, "SLAVE "},          {IFF_MASTER, "MASTER "}};
    for (const auto& w : words)
        if (ptr->flags & w.bit)
            Koral_driverPrintf("%s", w.word);
    // A metric of 0 is shown as 1.
    Koral_driverPrintf(" MTU:%d  Metric:%d\n", ptr->mtu, ptr->metric ? ptr->metric : 1);
    const char* word = ptr->type == 0x101 || ptr->type == 0x103 ? "compressed" : "overruns";
    Koral_driverPrintf("          ");
    Koral_driverPrintf("RX packets:%d errors:%d dropped:%d %s:%d\n", ptr->stats.rx_packets, ptr->stats.rx_errors,
                       ptr->stats.rx_dropped, word, ptr->stats.rx_fifo_errors);
    Koral_driverPrintf("          ");
    Koral_driverPrintf("TX packets:%d errors:%d dropped:%d %s:%d\n", ptr->stats.tx_packets, ptr->stats.tx_errors,
                       ptr->stats.tx_dropped, word, ptr->stats.tx_fifo_errors);
    if (ptr->type < HW_LOOPBACK) {
        Koral_driverPrintf("          Interrupt:%d Base address:0x%x ", int(ptr->map.irq),
                           unsigned(ptr->map.base_addr));
        if (ptr->map.mem_start)
            Koral_driverPrintf("Memory:%x-%x ", unsigned(ptr->map.mem_start), unsigned(ptr->map.mem_end));
        if (ptr->map.dma)
            Koral_driverPrintf("DMA chan:%x ", unsigned(ptr->map.dma));
        Koral_driverPrintf("\n");
    }
    Koral_driverPrintf("\n");
}

// A name prints that one interface whether it is up or not; null lists them.
void if_print(const char* ifname) {
    interface ife;
    if (ifname) {
        if (if_fetch(ifname, &ife) < 0)
            Koral_driverPrintf("%s: unknown interface.\n", ifname);
        else
            ife_print(&ife);
        return;
    }
    static char buff[1024];
    ifconf ifc;
    // The length goes in as the room in the buffer and comes back as the number of bytes filled.
    ifc.ifc_len = sizeof buff;
    ifc.ifc_ifcu.ifcu_buf = buff;
    if (KoralDriverSocket_ioctl(skfd, SIOCGIFCONF, &ifc) < 0) {
        Koral_driverPrintf("SIOCGIFCONF: \n");
        return;
    }
    // Only whole records are read; a shorter remainder at the end is left out.
    for (int at = 0; at + int(sizeof(ifreq)) <= ifc.ifc_len; at += int(sizeof(ifreq))) {
        ifreq entry;
        // The copy gives the record proper alignment, which the character buffer does not promise.
        memcpy(&entry, buff + at, sizeof entry);
        // The name may fill its field, so a terminator is forced before it is used as text.
        entry.ifr_ifrn.ifrn_name[sizeof entry.ifr_ifrn.ifrn_name - 1] = 0;
        if (if_fetch(entry.ifr_ifrn.ifrn_name, &ife) < 0) {
            Koral_driverPrintf("%s: unknown interface.\n", entry.ifr_ifrn.ifrn_name);
            continue;
        }
        // Interfaces that are down appear only with -a.
        if ((ife.flags & IFF_UP) || opt_a)
            ife_print(&ife);
    }
}

// Sets one value of the request and sends it; a failure prints its line.
int send_request(unsigned cmd, ifreq* ifr, const char* line) {
    // Answers 1 on failure and 0 on success, so that configure can combine results with a bitwise
    // or.
    if (request(cmd, ifr) < 0) {
        Koral_driverPrintf("%s", line);
        return 1;
    }
    return 0;
}

// An address argument into the request's address; a bad one prints the
// family's error line.
bool read_address(const char* text, ifreq* ifr) {
    if (inetFuncs.input(text, &ifr->ifr_ifru.ifru_addr) < 0) {
        inetFuncs.herror(text);
        return false;
    }
    return true;
}

// Names the member of the device map that set_map replaces.
enum class MapField { MemStart, IoAddr, Irq };

// Reads the whole map first, because the set request sends all members and the others must go back
// unchanged.
int set_map(const char* ifname, MapField field, const char* value) {
    ifreq ifr = named(ifname);
    if (request(SIOCGIFMAP, &ifr) < 0)
        return 1;
    ifmap& map = ifr.ifr_ifru.ifru_map;
    switch (field) {
    // Base 0 lets the prefix choose the notation: "0x300" is 768 and "0300" is 192. The interrupt
    // number below is read as decimal.
    case MapField::MemStart: map.mem_start = uint32_t(readNumber(value, 0)); break;
    case MapField::IoAddr: map.base_addr = uint16_t(readNumber(value, 0)); break;
    case MapField::Irq: map.irq = uint8_t(readDecimal(value)); break;
    }
    return send_request(SIOCSIFMAP, &ifr, "SIOCSIFMAP: \n");
}

// A keyword with the bits it sets or clears. Exactly one of the two masks is nonzero in each row,
// and configure relies on that to choose between set_flag and clr_flag.
struct FlagWord {
    const char* word;
    short set;
    short clear;
};
// The words for ARP and trailers are inverted, since their flags mean "off". "down" clears IFF_UP
// alone and leaves IFF_RUNNING as it is.
const FlagWord flagWords[] = {
    {"arp", 0, IFF_NOARP},           {"-arp", IFF_NOARP, 0},
    {"trailers", 0, IFF_NOTRAILERS}, {"-trailers", IFF_NOTRAILERS, 0},
    {"promisc", IFF_PROMISC, 0},     {"-promisc", 0, IFF_PROMISC},
    {"allmulti", IFF_ALLMULTI, 0},   {"-allmulti", 0, IFF_ALLMULTI},
    {"multicast", IFF_MULTICAST, 0}, {"-multicast", 0, IFF_MULTICAST},
    {"up", IFF_UP | IFF_RUNNING, 0}, {"down", 0, IFF_UP},
    {"-broadcast", 0, IFF_BROADCAST}, {"-pointopoint", 0, IFF_POINTOPOINT},
};

// Works through the keywords; answers the result, or -1 when the command
// ends early.
int configure(const char* ifname, char** spp) {
    // Collects failures: set_flag gives -1 and send_request 1, so any nonzero value means that
    // something went wrong while later words were still carried out.
    int goterr = 0;
    ifreq ifr;
    while (*spp) {
        const char* word = *spp;
        const FlagWord* flag = nullptr;
        for (const FlagWord& f : flagWords)
            if (strcmp(word, f.word) == 0)
                flag = &f;
        if (flag) {
            goterr |= flag->set ? set_flag(ifname, flag->set) : clr_flag(ifname, flag->clear);
            ++spp;
            continue;
        }
        // Checking for the value once here keeps the later steps to the next word from running
        // past the null at the end of the list.
        bool takesValue = strcmp(word, "metric") == 0 || strcmp(word, "mtu") == 0 || strcmp(word, "dstaddr") == 0 ||
                          strcmp(word, "netmask") == 0 || strcmp(word, "mem_start") == 0 ||
                          strcmp(word, "io_addr") == 0 || strcmp(word, "irq") == 0;
        if (takesValue && !spp[1])
            return -1;
        // A new request per keyword keeps the value of the previous one out of the union.
        ifr = named(ifname);
        if (strcmp(word, "metric") == 0) {
            ifr.ifr_ifru.ifru_metric = readDecimal(*++spp);
            goterr |= send_request(SIOCSIFMETRIC, &ifr, "SIOCSIFMETRIC: \n");
        } else if (strcmp(word, "mtu") == 0) {
            ifr.ifr_ifru.ifru_mtu = readDecimal(*++spp);
            goterr |= send_request(SIOCSIFMTU, &ifr, "SIOCSIFMTU: \n");
        } else if (strcmp(word, "broadcast") == 0) {
            bool flagIt = true;
            // Whatever follows is taken as the address, so "broadcast" without one has to be the
            // last word. "broadcast up" fails, since "up" holds no digits.
            if (spp[1]) {
                if (read_address(*++spp, &ifr))
                    goterr |= send_request(SIOCSIFBRDADDR, &ifr, "SIOCSIFBRDADDR: \n");
                else {
                    goterr = 1;
                    flagIt = false;
                }
            }
            // The flag is set when no address was given or when one could be read, even if the
            // request for it failed.
            if (flagIt)
                goterr |= set_flag(ifname, IFF_BROADCAST);
        } else if (strcmp(word, "dstaddr") == 0 || strcmp(word, "netmask") == 0) {
            // The first letter is enough to tell "dstaddr" from "netmask", the two words that
            // reach this branch.
            bool dst = word[0] == 'd';
            if (read_address(*++spp, &ifr))
                goterr |= dst ? send_request(SIOCSIFDSTADDR, &ifr, "SIOCSIFDSTADDR: \n")
                              : send_request(SIOCSIFNETMASK, &ifr, "SIOCSIFNETMASK: \n");
            else
                goterr = 1;
        } else if (strcmp(word, "mem_start") == 0) {
            goterr |= set_map(ifname, MapField::MemStart, *++spp);
        } else if (strcmp(word, "io_addr") == 0) {
            goterr |= set_map(ifname, MapField::IoAddr, *++spp);
        } else if (strcmp(word, "irq") == 0) {
            goterr |= set_map(ifname, MapField::Irq, *++spp);
        } else if (strcmp(word, "add") == 0) {
            // The request carries just the interface name.
            goterr |= send_request(SIOCSIFADEV, &ifr, "SIOCSIFADEV: \n");
        } else if (strcmp(word, "pointopoint") == 0) {
            if (spp[1]) {
                if (read_address(*++spp, &ifr))
                    goterr |= send_request(SIOCSIFDSTADDR, &ifr, "SIOCSIFDSTADDR: \n");
                else
                    goterr = 1;
            }
            // Unlike with "broadcast", the flag is set even after an unreadable address.
            goterr |= set_flag(ifname, IFF_POINTOPOINT);
        } else if (strcmp(word, "hw") == 0) {
            // The one hardware class reads no address: nothing is requested.
            if (!spp[1] || !spp[2])
                return -1;
            get_hwtype(*++spp);
            inetFuncs.herror(*++spp);
            goterr = 1;
        } else {
            // A word that is no keyword must be the interface's own address. If it cannot be read
            // the command ends here, and changes made by earlier words remain.
            if (!read_address(word, &ifr))
                return -1;
            goterr |= send_request(SIOCSIFADDR, &ifr, "SIOCSIFADDR: \n");
            goterr |= set_flag(ifname, IFF_UP | IFF_RUNNING);
        }
        // spp stands on the last word a branch consumed, and this moves to the next keyword. Flag
        // words advance on their own above.
        ++spp;
    }
    return goterr;
}

}  // namespace

// Returns 0 after a listing, even for an unknown name, -1 without a socket, and otherwise the
// result of configure.
int ifconfig(int argc, char** argv) {
    opt_a = opt_i = opt_v = 0;
    skfd = -1;
    addr_family = 0;
    skfd = KoralDriverSocket_socket(2, 2, 0);
    if (skfd < 0) {
        Koral_driverPrintf("could not open socket: rc = %d\n", skfd);
        return -1;
    }
    char** spp = argv + 1;
    --argc;
    // Words with a dash count as options only before the interface name; later ones such as "-arp"
    // are keywords. Unknown options are skipped.
    while (argc > 0 && *spp && (*spp)[0] == '-') {
        if (strcmp(*spp, "-a") == 0)
            opt_a = 1;
        else if (strcmp(*spp, "-v") == 0)
            opt_v = 1;
        ++spp;
        --argc;
    }
    if (argc <= 0 || !*spp) {
        if_print(nullptr);
        KoralDriverSocket_close(skfd);
        return 0;
    }
    // The seventeenth byte stays zero, because copyName does not terminate a name that fills all
    // 16 characters.
    char ifname[17] = {};
    copyName(ifname, *spp++, 16);
    if (!*spp) {
        if_print(ifname);
        KoralDriverSocket_close(skfd);
        return 0;
    }
    // The address family is an optional word between the name and the keywords, and it is stepped
    // over when present.
    if (get_aftype(*spp))
        ++spp;
    addr_family = get_aftype("inet")->af;
    int result = configure(ifname, spp);
    KoralDriverSocket_close(skfd);
    return result;
}
