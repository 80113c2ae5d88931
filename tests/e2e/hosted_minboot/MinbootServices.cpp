// minboot's test services: what a test asks of the stack through the
// control's `run` (TestControl.h), always through "sockDrv"'s socket calls
// as a client of the stack would: interfaces, routes and ARP by ioctls on a
// raw socket, raw sends and reads, group memberships.
//
//   socket TYPE PROTO               a family-2 socket; answers its number
//   close S
//   ifadd NAME                      SIOCSIFADEV: the port NAME becomes an interface
//   ifset NAME addr|mask|brd|mtu|flags|metric VALUE
//   ifget NAME addr|mask|brd|mtu|flags|metric   prints "| VALUE"
//   ifup NAME ADDR MASK             ifadd, addr, mask and the network's route
//   route add|del DEST MASK [gw GW] [dev NAME]
//   arp get ADDR                    SIOCGARP: prints "| ADDR MAC flags 0xF"
//   sendto S DEST HEX               raw bytes (hex) to DEST
//   fill S DEST LEN                 LEN pattern bytes (i & 255) to DEST
//   echo S DEST LEN ID SEQ          an ICMP echo request with LEN data bytes
//   recv S                          one datagram: "| from ADDR len N" and "| HEX"
//   join|drop S GROUP IFADDR        IP_ADD_MEMBERSHIP / IP_DROP_MEMBERSHIP
//   mclist NAME                     the interface's link-level multicast list
#include <string.h>
#include <string>
#include <vector>
#include "net/linux/include/arp.h"
#include "net/linux/include/ip.h"
#include "net/linux/include/layers.h"
#include "net/linux/include/netdevice.h"
#include "net/linux/include/route.h"
#include "tests/e2e/hosted_minboot/SockDrvCalls.h"
#include "platform/hosted/prom/ServiceText.h"
#include "platform/hosted/prom/TestControl.h"
#include "prom/driverapi/OsErrno.h"

using ServiceText::address;
using ServiceText::badArguments;
using ServiceText::dotted;
using ServiceText::hex;
using ServiceText::number;
using ServiceText::unhex;
using TestControl::reply;

namespace {

// The raw socket the interface, route and ARP ioctls go through.
int controlSocket() {
    // Opened on first use and then kept for all later services. If opening fails, the number stays
    // negative and the next call tries again.
    static int s = -1;
    if (s < 0)
        s = sockDrvCalls().socket(2, 3, 255);
    return s;
}

// Builds the generic form that the interface and ARP requests use: the first two bytes of sa_data
// are the port, left zero, and the address follows. The address is copied as it stands, so it must
// already be in the stack's byte order.
sockaddr_gen inetAddress(uint32_t addr) {
    sockaddr_gen a{};
    a.sa_family = 2;
    memcpy(a.sa_data + 2, &addr, 4);
    return a;
}

// The same address in the form that routes and sends take, again with port 0.
sockaddr_in destination(uint32_t addr) {
    sockaddr_in to{};
    to.sin_family = 2;
    to.sin_addr = addr;
    return to;
}

ifreq request(const char* name) {
    ifreq ifr{};
    // One byte less than the field is copied into a zeroed structure, so the name always ends in a
    // zero; a longer name is cut.
    strncpy(ifr.ifr_ifrn.ifrn_name, name, sizeof ifr.ifr_ifrn.ifrn_name - 1);
    return ifr;
}

// One row for each interface setting, shared by ifset and ifget: the ioctl numbers to read and
// write it, and whether it is an address or a plain number.
struct InterfaceField {
    const char* name;
    unsigned get, set;
    bool isAddress;
};
const InterfaceField fields[] = {
    {"addr", SIOCGIFADDR, SIOCSIFADDR, true},        {"mask", SIOCGIFNETMASK, SIOCSIFNETMASK, true},
    {"brd", SIOCGIFBRDADDR, SIOCSIFBRDADDR, true},   {"mtu", SIOCGIFMTU, SIOCSIFMTU, false},
    {"flags", SIOCGIFFLAGS, SIOCSIFFLAGS, false},    {"metric", SIOCGIFMETRIC, SIOCSIFMETRIC, false},
};
const InterfaceField* field(const char* name) {
    for (const InterfaceField& f : fields)
        if (!strcmp(f.name, name))
            return &f;
    // An unknown name gives null, which ifset and ifget turn into a bad-arguments answer. ifup
    // uses the result unchecked because addr and mask are both in the table.
    return nullptr;
}

// Parses the text in the way the field needs and issues the set ioctl. Text that does not parse is
// refused before the stack is asked for anything; otherwise the result is the ioctl's own.
int setField(const char* interface, const InterfaceField& f, const char* text) {
    ifreq ifr = request(interface);
    if (f.isAddress) {
        uint32_t addr;
        if (!address(text, &addr))
            return badArguments;
        ifr.ifr_ifru.ifru_addr = inetAddress(addr);
    } else {
        long value;
        if (!number(text, &value))
            return badArguments;
        // The values share a union, so the member must match the ioctl. Flags are 16 bits wide:
        // 0x10041 would be stored as 0x41.
        if (f.set == SIOCSIFFLAGS)
            ifr.ifr_ifru.ifru_flags = uint16_t(value);
        else if (f.set == SIOCSIFMTU)
            ifr.ifr_ifru.ifru_mtu = int(value);
        else
            ifr.ifr_ifru.ifru_metric = int(value);
    }
    return sockDrvCalls().ioctl(controlSocket(), f.set, &ifr);
}

int socketService(int argc, char** argv) {
    long type, protocol;
    // argc includes the service name in argv[0], so two arguments make three.
    if (argc != 3 || !number(argv[1], &type) || !number(argv[2], &protocol))
        return badArguments;
    return sockDrvCalls().socket(2, int(type), int(protocol));
}

int closeService(int argc, char** argv) {
    long s;
    if (argc != 2 || !number(argv[1], &s))
        return badArguments;
    return sockDrvCalls().close(int(s));
}

int ifaddService(int argc, char** argv) {
    if (argc != 2)
        return badArguments;
    // This ioctl is given the bare name, not an ifreq as the other interface requests are.
    return sockDrvCalls().ioctl(controlSocket(), SIOCSIFADEV, argv[1]);
}

int ifsetService(int argc, char** argv) {
    // The argument count is tested before argv[2] is used, and a wrong count ends in the same
    // answer as an unknown field.
    const InterfaceField* f = argc == 4 ? field(argv[2]) : nullptr;
    return f ? setField(argv[1], *f, argv[3]) : badArguments;
}

int ifgetService(int argc, char** argv) {
    const InterfaceField* f = argc == 3 ? field(argv[2]) : nullptr;
    if (!f)
        return badArguments;
    ifreq ifr = request(argv[1]);
    int result = sockDrvCalls().ioctl(controlSocket(), f->get, &ifr);
    // On an error the request holds no answer to print, so only the error goes back.
    if (result < 0)
        return result;
    // The field decides which member of the union the ioctl has filled, and so how it is printed.
    if (f->isAddress) {
        uint32_t addr;
        memcpy(&addr, ifr.ifr_ifru.ifru_addr.sa_data + 2, 4);
        reply("%s", dotted(addr).c_str());
    } else if (f->get == SIOCGIFFLAGS) {
        reply("0x%x", unsigned(ifr.ifr_ifru.ifru_flags));
    } else {
        reply("%d", f->get == SIOCGIFMTU ? ifr.ifr_ifru.ifru_mtu : ifr.ifr_ifru.ifru_metric);
    }
    return result;
}

// Adds or deletes one route. Gateway 0 stands for a network reached directly, so RTF_GATEWAY is
// set only for another value. The device may be null, as it is when a route command names none.
int routeRequest(bool add, uint32_t dest, uint32_t mask, uint32_t gateway, char* device) {
    rtentry rt{};
    rt.rt_dst = destination(dest);
    rt.rt_genmask = destination(mask);
    rt.rt_gateway = destination(gateway);
    rt.rt_flags = RTF_UP | (gateway ? RTF_GATEWAY : 0);
    rt.rt_dev = device;
    return sockDrvCalls().ioctl(controlSocket(), add ? SIOCADDRT : SIOCDELRT, &rt);
}

// Brings an interface up in four steps, each taken only if the one before succeeded. Both
// addresses are parsed before the first step, so a typing error changes nothing; a later failure
// leaves the finished steps in place.
int ifupService(int argc, char** argv) {
    uint32_t addr, mask;
    if (argc != 4 || !address(argv[2], &addr) || !address(argv[3], &mask))
        return badArguments;
    int result = sockDrvCalls().ioctl(controlSocket(), SIOCSIFADEV, argv[1]);
    if (result >= 0)
        result = setField(argv[1], *field("addr"), argv[2]);
    if (result >= 0)
        result = setField(argv[1], *field("mask"), argv[3]);
    if (result >= 0)
        result = routeRequest(true, addr & mask, mask, 0, argv[1]);
    return result;
}

int routeService(int argc, char** argv) {
    uint32_t dest, mask, gateway = 0;
    char* device = nullptr;
    // The two strcmp results are both non-zero only when the word is neither add nor del.
    if (argc < 4 || (strcmp(argv[1], "add") && strcmp(argv[1], "del")) || !address(argv[2], &dest) ||
        !address(argv[3], &mask))
        return badArguments;
    // Options come in pairs and in either order; a repeated one replaces the earlier value. A gw
    // with an unreadable address falls through both tests and is refused like an unknown word.
    for (int i = 4; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "gw") && address(argv[i + 1], &gateway))
            continue;
        if (!strcmp(argv[i], "dev")) {
            device = argv[i + 1];
            continue;
        }
        return badArguments;
    }
    // The loop stops before a last word without a partner, so an odd count is caught here, before
    // any route is changed.
    if ((argc - 4) % 2)
        return badArguments;
    return routeRequest(!strcmp(argv[1], "add"), dest, mask, gateway, device);
}

int arpService(int argc, char** argv) {
    uint32_t addr;
    if (argc != 3 || strcmp(argv[1], "get") || !address(argv[2], &addr))
        return badArguments;
    arpreq r{};
    r.arp_pa = inetAddress(addr);
    int result = sockDrvCalls().ioctl(controlSocket(), SIOCGARP, &r);
    if (result < 0)
        return result;
    // Read as unsigned bytes, since a signed char of 0x80 or more would be widened and print as
    // eight digits.
    const auto* ha = reinterpret_cast<const uint8_t*>(r.arp_ha.sa_data);
    reply("%s %02x:%02x:%02x:%02x:%02x:%02x flags 0x%x", argv[2], ha[0], ha[1], ha[2], ha[3], ha[4], ha[5],
          unsigned(r.arp_flags));
    return result;
}

// Common end of sendto, fill and echo; the result is the stack's own, a negative one being an
// error.
int send(long s, uint32_t to, const std::vector<uint8_t>& data) {
    sockaddr_in sin = destination(to);
    return sockDrvCalls().sendto(int(s), data.data(), int(data.size()), 0, &sin, sizeof sin);
}

int sendtoService(int argc, char** argv) {
    long s;
    uint32_t to;
    if (argc != 4 || !number(argv[1], &s) || !address(argv[2], &to))
        return badArguments;
    std::vector<uint8_t> data;
    if (!unhex(argv[3], &data))
        return badArguments;
    return send(s, to, data);
}

int fillService(int argc, char** argv) {
    long s, length;
    uint32_t to;
    if (argc != 4 || !number(argv[1], &s) || !address(argv[2], &to) || !number(argv[3], &length) || length < 0 ||
        length > 65535)
        return badArguments;
    std::vector<uint8_t> data(static_cast<size_t>(length));
    // The pattern repeats after 256 bytes: byte 300 is 44.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    return send(s, to, data);
}

// Builds an ICMP echo request by hand: an eight-byte header, then the data. The limit of 65000
// leaves room for this header and the IP header within the 65535 bytes of a datagram.
int echoService(int argc, char** argv) {
    long s, length, id, sequence;
    uint32_t to;
    if (argc != 6 || !number(argv[1], &s) || !address(argv[2], &to) || !number(argv[3], &length) ||
        !number(argv[4], &id) || !number(argv[5], &sequence) || length < 0 || length > 65000)
        return badArguments;
    // The vector starts out zeroed, which gives code 0 and an empty checksum field.
    std::vector<uint8_t> data(8 + size_t(length));
    data[0] = 8;
    // Identifier and sequence number go out high byte first, whatever the byte order of the host.
    data[4] = uint8_t(id >> 8);
    data[5] = uint8_t(id);
    data[6] = uint8_t(sequence >> 8);
    data[7] = uint8_t(sequence);
    // The pattern counts from the start of the packet, so the first data byte is 8, not 0.
    for (size_t i = 8; i < data.size(); ++i)
        data[i] = uint8_t(i);
    // Must come after everything else is filled in and while the checksum field is still zero, as
    // the sum covers the whole packet. The result is copied in unchanged.
    uint16_t sum = ip_fast_csum(data.data(), int(data.size()));
    memcpy(&data[2], &sum, 2);
    return send(s, to, data);
}

int recvService(int argc, char** argv) {
    long s;
    if (argc != 2 || !number(argv[1], &s))
        return badArguments;
    // Large enough for the biggest IP datagram, and static to keep 64 KB off the stack. Each call
    // overwrites it, so the bytes are printed before returning.
    static uint8_t buffer[65536];
    sockaddr_in from{};
    int fromLength = sizeof from;
    int n = sockDrvCalls().recvfrom(int(s), buffer, sizeof buffer, 0, &from, &fromLength);
    // On an error nothing is printed; the caller gets only the negative result.
    if (n < 0)
        return n;
    reply("from %s len %d", dotted(from.sin_addr).c_str(), n);
    reply("%s", hex(buffer, size_t(n)).c_str());
    return n;
}

int membershipService(int argc, char** argv) {
    long s;
    ip_mreq m{};
    if (argc != 4 || !number(argv[1], &s) || !address(argv[2], &m.imr_multiaddr) ||
        !address(argv[3], &m.imr_interface))
        return badArguments;
    // Both services share this function, and the name they were called by selects the option;
    // anything but join means drop.
    int option = !strcmp(argv[0], "join") ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP;
    return sockDrvCalls().setsockopt(int(s), 0, option, &m, sizeof m);
}

// Unlike the other services, this one makes no socket call but walks the device's own list. It
// prints one address a line and returns their number. A wrong argument count gives the same error
// as an unknown device.
int mclistService(int argc, char** argv) {
    device* dev = argc == 2 ? dev_get(argv[1]) : nullptr;
    if (!dev)
        return -osErrNoDevice;
    int count = 0;
    for (dev_mc_list* m = dev->mc_list; m; m = m->next, ++count)
        reply("%s", hex(reinterpret_cast<const uint8_t*>(m->dmi_addr), size_t(m->dmi_addrlen)).c_str());
    return count;
}

using TestControl::ServiceRecord;
// Ties each service name to its function and its argument summary. join and drop must keep these
// names, as membershipService compares argv[0] with them.
const ServiceRecord records[] = {
    {"socket", socketService, "TYPE PROTO"},
    {"close", closeService, "S"},
    {"ifadd", ifaddService, "NAME"},
    {"ifset", ifsetService, "NAME addr|mask|brd|mtu|flags|metric VALUE"},
    {"ifget", ifgetService, "NAME addr|mask|brd|mtu|flags|metric"},
    {"ifup", ifupService, "NAME ADDR MASK"},
    {"route", routeService, "add|del DEST MASK [gw GW] [dev NAME]"},
    {"arp", arpService, "get ADDR"},
    {"sendto", sendtoService, "S DEST HEX"},
    {"fill", fillService, "S DEST LEN"},
    {"echo", echoService, "S DEST LEN ID SEQ"},
    {"recv", recvService, "S"},
    {"join", membershipService, "S GROUP IFADDR"},
    {"drop", membershipService, "S GROUP IFADDR"},
    {"mclist", mclistService, "NAME"},
};

}  // namespace
