// The scenario side of hosted_netboot, cut like a stack driver: "netbootControl"
// runs the program's control lines (frames sent through eth0's output entry,
// its init and address) in the caller's signal, prints what arrives on its IP
// input queue, and a stand-in "IPv4Drv" answers ARP's resolve with the
// address the scenario names.
#include <string.h>
#include "net/bsd/env/bsdenv.h"
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/if_ether.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsd/routing/nf.h"
#include "prom/driverapi/CNumber.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/NetMsg.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace {
constexpr unsigned runLineCode = 1;
constexpr unsigned arrivedCode = 2;

u_char resolved[ETHER_ADDR_LEN] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
struct ifqueue ipQueue;
unsigned arrived;

// Hex digits (colons skipped) into at most `room` bytes; the count, or -1.
int parseHex(const char* text, u_char* to, int room) {
    int n = 0;
    while (*text && *text != ' ') {
        if (*text == ':') {
            ++text;
            continue;
        }
        int high = hexDigitValue(text[0]), low = hexDigitValue(text[1]);
        if (high < 0 || low < 0 || n >= room)
            return -1;
        to[n++] = u_char(high << 4 | low);
        text += 2;
    }
    return n;
}

// The payload in a chain of small mbufs and a cluster: 8 bytes, 20 bytes, the rest.
struct mbuf* chainOf(const u_char* data, int length) {
    struct mbuf* head = m_gethdr(M_DONTWAIT, MT_DATA);
    if (head == nullptr)
        return nullptr;
    head->m_pkthdr.len = length;
    head->m_pkthdr.rcvif = nullptr;
    head->m_len = 0;
    struct mbuf* m = head;
    const int pieces[] = {8, 20};
    int done = 0, piece = 0;
    while (done < length) {
        if (m == nullptr) {
            m_freem(head);
            return nullptr;
        }
        int size = piece < 2 ? pieces[piece] : length - done;
        if (size > length - done)
            size = length - done;
        if (piece >= 2) {
            MCLGET(m, M_DONTWAIT);
            if ((m->m_flags & M_EXT) == 0 || size > MCLBYTES) {
                m_freem(head);
                return nullptr;
            }
        }
        memcpy(mtod(m, u_char*), data + done, size);
        m->m_len = size;
        done += size;
        if (++piece, done < length) {
            m->m_next = m_get(M_DONTWAIT, MT_DATA);
            m = m->m_next;
        }
    }
    return head;
}

struct ifnet* eth0() { return ifunit("eth0"); }

// "send HEX": a whole frame; its header goes as the destination (family 0).
// "sendip HEX": an IP datagram to the address the stand-in ARP resolves to.
int sendFrame(const char* hex, bool inet) {
    static u_char frame[EthFrame::frameMax];
    int length = parseHex(hex, frame, sizeof frame);
    int header = inet ? 0 : ETHER_HDR_LEN;
    struct ifnet* ifp = eth0();
    if (length < header || ifp == nullptr)
        return -1;
    struct sockaddr dst = {};
    dst.sa_len = sizeof(dst);
    if (inet) {
        dst.sa_family = AF_INET;
        memcpy(dst.sa_data + 2, frame + 16, 4);  // the datagram's destination
    } else {
        dst.sa_family = AF_UNSPEC;
        memcpy(dst.sa_data, frame, ETHER_HDR_LEN);
    }
    struct mbuf* m = chainOf(frame + header, length - header);
    if (m == nullptr)
        return -1;
    return ifp->if_output(ifp, m, &dst, nullptr);
}

// One control line; its answer (the output entry's for a frame), or -1.
int runLine(const char* line) {
    struct ifnet* ifp = eth0();
    if (ifp == nullptr)
        return -1;
    if (strcmp(line, "init") == 0) {
        ifp->if_init(ifp->if_softc);
        return 0;
    }
    if (strcmp(line, "address") == 0) {
        static struct sockaddr link = {};
        static struct ifaddr ifa = {};
        link.sa_len = sizeof(link);
        link.sa_family = AF_LINK;
        ifa.ifa_addr = &link;
        return ifp->if_ioctl(ifp, SIOCSIFADDR, reinterpret_cast<caddr_t>(&ifa));
    }
    if (strncmp(line, "send ", 5) == 0)
        return sendFrame(line + 5, false);
    if (strncmp(line, "sendip ", 7) == 0)
        return sendFrame(line + 7, true);
    if (strncmp(line, "arp ", 4) == 0)
        return parseHex(line + 4, resolved, sizeof resolved) == ETHER_ADDR_LEN ? 0 : -1;
    return -1;
}

// The IP input queue's handler: one line per datagram.
void ipInput() {
    for (;;) {
        struct mbuf* m;
        unsigned s = Koral_driverDisableInterrupts();
        IF_DEQUEUE(&ipQueue, m);
        Koral_driverEnableInterrupts(s);
        if (m == nullptr)
            return;
        ++arrived;
        static u_char bytes[EthFrame::frameMax];
        int length = m->m_pkthdr.len < int(sizeof bytes) ? m->m_pkthdr.len : int(sizeof bytes);
        m_copydata(m, 0, length, reinterpret_cast<caddr_t>(bytes));
        static char hex[2 * EthFrame::frameMax + 1];
        for (int i = 0; i < length; ++i) {
            hex[2 * i] = "0123456789abcdef"[bytes[i] >> 4];
            hex[2 * i + 1] = "0123456789abcdef"[bytes[i] & 15];
        }
        hex[2 * length] = '\0';
        struct ifnet* rcvif = m->m_pkthdr.rcvif;
        Koral_driverPrintf("ip in: %s%d%s len %d %s\n", rcvif ? rcvif->if_name : "?", rcvif ? rcvif->if_unit : -1,
                           m->m_flags & M_BCAST   ? " bcast"
                           : m->m_flags & M_MCAST ? " mcast"
                                                  : "",
                           m->m_pkthdr.len, hex);
        m_freem(m);
    }
}

void registerInput(void*) {
    ipQueue = {};
    ipQueue.ifq_maxlen = 50;
    register_netisr(NETISR_IP, ipInput, &ipQueue);
}

int control_init() {
    bsdenv_libinit();
    net_libinit();
    bsdenv_initf(registerInput, nullptr, 2);
    return 0;
}
int control_open(unsigned, void*, KoralDriver::OpenCallback, void*) { return -1; }
int control_close(int) { return 0; }
// Code 1: runs the line; code 2: the datagrams that reached the input queue.
int control_control(int, unsigned code, void* argument) {
    if (code == runLineCode && argument != nullptr)
        return runLine(static_cast<const char*>(argument));
    if (code == arrivedCode)
        return int(arrived);
    return -1;
}

KoralDriver controlDriver = {"netbootControl", nullptr, control_init, nullptr, control_open, control_control,
                             control_close, nullptr, nullptr, nullptr, 0};

// The stand-in resolver: every internet destination maps to `resolved`.
int standInResolve(struct ifnet*, struct rtentry*, struct mbuf*, struct sockaddr*, u_char* desten,
                   struct rtentry*) {
    memcpy(desten, resolved, ETHER_ADDR_LEN);
    return 1;
}
void standInIfinit(struct ifnet*, struct ifaddr*) {}

struct ipv4_funcs standInTable = {};
int standIn_init() { return 0; }
int standIn_open(unsigned, void*, KoralDriver::OpenCallback, void*) { return -1; }
int standIn_control(int, unsigned, void*) { return -1; }
int standIn_close(int) { return 0; }
ExportingDriver standInDriver = {
    {"IPv4Drv", nullptr, standIn_init, nullptr, standIn_open, standIn_control, standIn_close, nullptr, nullptr,
     nullptr, 0},
    &standInTable,
};

void publishControl(PromInterface* area) {
    Koral_driverInitialize(area);
    Koral_driverPublish(&controlDriver);
}
void publishStandIn(PromInterface* area) {
    standInTable.arpresolve = standInResolve;
    standInTable.arp_ifinit = standInIfinit;
    Koral_driverInitialize(area);
    Koral_driverPublish(&standInDriver.driver);
}
}  // namespace

PromKernelPublish netbootControlRecord PROM_PUBLISH_AT(PublishOrder::InetProtos)(publishControl);
PromKernelPublish ipv4StandInRecord PROM_PUBLISH_AT(PublishOrder::IPv4)(publishStandIn);
