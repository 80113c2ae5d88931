/*
 * Joins the BSD stack's Ethernet interfaces to the Koral Ethernet drivers, one entry of `devs` per
 * port. Inbound, the driver's call queues a buffer on `inQFromDev` and posts a signal, whose
 * handler copies frames into mbufs for ether_input. Outbound, the start call copies chains from
 * the send queue into driver buffers until the driver answers non-zero; its wake-up resumes the
 * queue through a second signal. Ports must be built before eth_init opens their channels. Receive
 * and unload code share the queue and `rcvSigSent`, and change both with interrupts off.
 */
#include "net/bsddrv/ethglue/ifEthGlue.h"
#include <string.h>
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/sys/if_dl.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/routing/infcns.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/NetBytes.h"
#include "prom/driverapi/OsErrno.h"
#include "prom/ether/EthControl.h"
#include "prom/driverapi/Format.h"

glueDev devs[glueDevCount];
glueInQueue inQFromDev;
// 1 from the posting of an unload signal until its handler starts, otherwise 0, so at most one is
// waiting.
volatile int rcvSigSent;

namespace {
const char glueName[] = "eth";

glueDev* portOf(struct ifnet* ifp) { return reinterpret_cast<glueDev*>(ifp->if_softc); }

// The port whose record is `softc`, or null when it is none of the 32.
glueDev* portAt(void* softc) {
    // Only addresses are compared and `softc` is not read through, so a null or foreign pointer
    // simply finds no port.
    for (glueDev& p : devs)
        if (&p == softc)
            return &p;
    return nullptr;
}

void watchdog(struct ifnet*) {}

void makeInterface(glueDev& port, int unit) {
    struct ifnet* ifp = &port.ethercom.ec_if;
    ifp->if_softc = &port;
    ifp->if_name = glueName;
    ifp->if_unit = short(unit);
    // IFF_RUNNING is left out here; eth_init adds it once the IP channel is open.
    ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
    ifp->if_baudrate = 100000000;
    ifp->if_output = nullptr;
    ifp->if_start = unloadOutQ;
    ifp->if_ioctl = eth_ioctl;
    ifp->if_watchdog = watchdog;
    ifp->if_init = eth_init;
}

void makeChannels(glueDev& port) {
    memset(port.ipUser, 0, sizeof(NetUser));
    port.ipUser->rxHandler = rcvFromDev;
    port.ipUser->txHandler = nullptr;
    // Both channels carry the interface as their reference: rcvFromDev stores it with each buffer,
    // and unloadInQ casts it back. The IP record must be complete before it is copied, as the ARP
    // one differs in `proto` alone.
    port.ipUser->userRef = &port.ethercom.ec_if;
    port.ipUser->wakeUpFunc = sendMsgOkAgain;
    port.ipUser->proto = netOrder16(ETHERTYPE_IP);
    *port.arpUser = *port.ipUser;
    port.arpUser->proto = netOrder16(ETHERTYPE_ARP);
}

void postUnload() {
    // Test and set must not be interrupted, so the caller has interrupts off.
    if (rcvSigSent == 0) {
        rcvSigSent = 1;
        Koral_driverSendSignal(unloadInQ, nullptr);
    }
}
}  // namespace

void ifEthGlue_reset() {
    inQFromDev = {};
    rcvSigSent = 0;
}

void ifEthGlue_start(void*) {
    memset(devs, 0, sizeof(devs));
    for (int n = 0; n < glueDevCount; ++n) {
        char name[16];
        formatStringArgs(name, sizeof(name), "%s%d", glueName, n);
        KoralDriver* driver = Koral_driverLookup(name);
        // The first absent unit ends the search: with "eth0" and "eth2" but no "eth1", only port 0
        // is made.
        if (driver == nullptr)
            break;
        glueDev& port = devs[n];
        memset(&port.ethercom, 0, sizeof(port.ethercom));
        port.driver = driver;
        port.ipUser = static_cast<NetUser*>(malloc(sizeof(NetUser), M_TEMP, M_NOWAIT));
        port.arpUser = static_cast<NetUser*>(malloc(sizeof(NetUser), M_TEMP, M_NOWAIT));
        // A port needs both channel records. If either is refused, the other is given back and the
        // port returns to having no driver; ports made earlier stay, later units are not tried.
        if (port.ipUser == nullptr || port.arpUser == nullptr) {
            if (port.ipUser)
                free(port.ipUser, M_TEMP);
            if (port.arpUser)
                free(port.arpUser, M_TEMP);
            port.ipUser = port.arpUser = nullptr;
            port.driver = nullptr;
            Koral_driverPrintf("ifEthGlue_start: No memory available!\n");
            return;
        }
        makeInterface(port, n);
        EthDriverControlArgs args{};
        // The address must be in place before ether_ifattach, which copies it into the interface's
        // link-level address.
        driver->control(0, EthDriverGetMacAddr, &args);
        memcpy(port.ethercom.ac_enaddr, args.macAddr, ETHER_ADDR_LEN);
        struct ifnet* ifp = &port.ethercom.ec_if;
        ether_ifattach(ifp, 0);
        memset(&ifp->if_snd, 0, sizeof(ifp->if_snd));
        // Set after the clearing above; a limit of 0 would make the queue count as full from the
        // start.
        ifp->if_snd.ifq_maxlen = glueSendQueueMax;
        makeChannels(port);
    }
}

void eth_init(void* softc) {
    glueDev* port = portAt(softc);
    if (port == nullptr || port->driver == nullptr) {
        Koral_driverPrintf("Ether Glue: Didn't find any ether drivers. Returning\n");
        return;
    }
    struct ifnet* ifp = &port->ethercom.ec_if;
    // Interrupts stay off until both channels are tried and the flags are settled; the messages
    // wait until they are on again. An open succeeded when its handle is 1 or more.
    unsigned s = Koral_driverDisableInterrupts();
    int ip = port->driver->open(0, nullptr, nullptr, port->ipUser);
    int arp = port->driver->open(0, nullptr, nullptr, port->arpUser);
    // Without the IP channel its send entries are empty: output stays refused.
    if (ip >= 1)
        ifp->if_flags |= IFF_RUNNING;
    ifp->if_flags &= ~IFF_OACTIVE;
    Koral_driverEnableInterrupts(s);
    if (ip < 1)
        Koral_driverPrintf("Ether Glue: failed to open %s%d for IP\n", ifp->if_name, ifp->if_unit);
    if (arp < 1)
        Koral_driverPrintf("Ether Glue: failed to open %s%d for ARP\n", ifp->if_name, ifp->if_unit);
}

namespace {
// The interface's link-level memberships as one filter for the driver.
int updateFilter(glueDev* port, unsigned& level) {
    struct ifnet* ifp = &port->ethercom.ec_if;
    int count = 0;
    // One pass counts and a second copies. The list must not change between them, or the copy
    // could outgrow the block: 3 memberships give 3 * 6 = 18 bytes.
    for (struct ifmultiaddr* ifma = LIST_FIRST(&ifp->if_multiaddrs); ifma; ifma = ifma->ifma_link.le_next)
        if (ifma->ifma_addr->sa_family == AF_LINK)
            ++count;
    uint8_t none[ETHER_ADDR_LEN];
    uint8_t* addresses = none;
    if (count > 0) {
        addresses = static_cast<uint8_t*>(malloc(count * ETHER_ADDR_LEN, M_TEMP, M_NOWAIT));
        if (addresses == nullptr)
            return osErrNoBufferSpace;
        int i = 0;
        for (struct ifmultiaddr* ifma = LIST_FIRST(&ifp->if_multiaddrs); ifma; ifma = ifma->ifma_link.le_next)
            if (ifma->ifma_addr->sa_family == AF_LINK)
                memcpy(addresses + ETHER_ADDR_LEN * i++,
                       LLADDR(reinterpret_cast<struct sockaddr_dl*>(ifma->ifma_addr)), ETHER_ADDR_LEN);
    }
    NetUser* user = port->ipUser;
    if (user != nullptr && user->updateMC_filter != nullptr) {  // empty until the channel is open
        Koral_driverEnableInterrupts(level);
        user->updateMC_filter(user, count, addresses);
        level = Koral_driverDisableInterrupts();
    }
    if (addresses != none)
        free(addresses, M_TEMP);
    return 0;
}
}  // namespace

int eth_ioctl(struct ifnet* ifp, u_long cmd, caddr_t data) {
    unsigned s = Koral_driverDisableInterrupts();
    int error;
    switch (cmd) {
    case SIOCSIFADDR:
    case SIOCSIFMTU:
    case SIOCGIFADDR:
        error = ether_ioctl(ifp, cmd, data);
        break;
    case SIOCADDMULTI:
    case SIOCDELMULTI:
        // Adding and removing are alike: the whole filter is rebuilt from the current list.
        error = updateFilter(portOf(ifp), s);
        break;
    default:
        error = osErrInvalid;
        break;
    }
    Koral_driverEnableInterrupts(s);
    return error;
}

void rcvFromDev(NetMsg* msg, void* userRef) {
    unsigned s = Koral_driverDisableInterrupts();
    // At 101 waiting buffers the new one is given back to its owner instead of queued, so the
    // buffer is taken over in either case.
    if (inQFromDev.head != nullptr && inQFromDev.count >= glueInQueueMax) {
        msg->deallocate(msg);
        // The unload may have paused for mbufs: this frame restarts it.
        postUnload();
        Koral_driverEnableInterrupts(s);
        return;
    }
    msg->next = nullptr;
    msg->userPrivate = userRef;
    if (inQFromDev.tail)
        inQFromDev.tail->next = msg;
    else
        inQFromDev.head = msg;
    inQFromDev.tail = msg;
    inQFromDev.count++;
    postUnload();
    Koral_driverEnableInterrupts(s);
}

namespace {
void unlinkHead() {
    unsigned s = Koral_driverDisableInterrupts();
    NetMsg* msg = inQFromDev.head;
    inQFromDev.head = msg->next;
    // A stale tail would make rcvFromDev append to a buffer already given back.
    if (inQFromDev.head == nullptr)
        inQFromDev.tail = nullptr;
    inQFromDev.count--;
    Koral_driverEnableInterrupts(s);
    msg->next = nullptr;
}
}  // namespace

void unloadInQ(void*) {
    unsigned s = Koral_driverDisableInterrupts();
    // Lowered before the queue is read, so a frame that arrives during the loop can post a new
    // signal.
    rcvSigSent--;
    Koral_driverEnableInterrupts(s);
    for (int handled = 0; handled < glueUnloadBudget; ++handled) {
        // The head stays queued until its copy exists. That is sound because rcvFromDev only
        // appends, and buffers are removed here alone.
        NetMsg* msg = inQFromDev.head;
        if (msg == nullptr)
            break;
        auto* ifp = static_cast<struct ifnet*>(msg->userPrivate);
        if (msg->len < ETHER_HDR_LEN) {  // no header to strip
            unlinkHead();
            msg->deallocate(msg);
            continue;
        }
        struct mbuf* m = m_devget(reinterpret_cast<char*>(msg->data), int(msg->len), 0, ifp, nullptr);
        if (m == nullptr)
            break;  // the buffer waits; the next received frame posts the unload again
        // `eh` keeps pointing at the header while the data start moves past it. A 60-byte frame
        // leaves a packet length of 60 - 14 = 46.
        auto* eh = mtod(m, struct ether_header*);
        m->m_data += ETHER_HDR_LEN;
        m->m_len -= ETHER_HDR_LEN;
        m->m_pkthdr.len -= ETHER_HDR_LEN;
        // Unlinking reads and writes the buffer's `next`, so it must come before the buffer is
        // given back.
        unlinkHead();
        msg->deallocate(msg);
        ether_input(ifp, eh, m);
    }
}

void unloadOutQ(struct ifnet* ifp) {
    glueDev* port = portOf(ifp);
    if (ifp->if_snd.ifq_head == nullptr || port->sendRefused != 0)
        return;
    NetUser* user = port->ipUser;
    struct mbuf* m;
    // The chain is only looked at here and leaves the queue after the driver has taken its copy,
    // so a refused one keeps its place.
    while ((m = ifp->if_snd.ifq_head) != nullptr) {
        if (m->m_pkthdr.len > int(EthFrame::frameMax)) {  // longer than any driver buffer
            unsigned s = splimp();
            IF_DEQUEUE(&ifp->if_snd, m);
            splx(s);
            ifp->if_oerrors++;
            m_freem(m);
            continue;
        }
        NetMsg* msg = user->allocate(unsigned(m->m_pkthdr.len));
        if (msg == nullptr)
            return;  // the next output starts the unload again
        uint32_t len = 0;
        // Flattens the chain into one driver buffer: parts of 14, 20 and 100 bytes land at offsets
        // 0, 14 and 34, giving a length of 134.
        for (struct mbuf* n = m; n; n = n->m_next) {
            memcpy(msg->data + len, mtod(n, const void*), n->m_len);
            len += n->m_len;
        }
        msg->len = len;
        ifp->if_flags |= IFF_OACTIVE;
        int answer = user->sendMsg(user, msg);
        port->sendRefused = answer;
        if (answer == -1) {  // refused: the chain waits for the wake-up
            msg->deallocate(msg);
            return;
        }
        ifp->if_flags &= ~IFF_OACTIVE;
        unsigned s = splimp();
        IF_DEQUEUE(&ifp->if_snd, m);
        splx(s);
        m_freem(m);
        // The driver took this buffer but wants a pause; `sendRefused` then stops later calls at
        // the top until the wake-up.
        if (answer != 0)
            return;
    }
}

void sendMsgOkAgain(void* data) { Koral_driverSendSignal(schedUnloadOutQ, data); }

void schedUnloadOutQ(void* data) {
    auto* ifp = static_cast<struct ifnet*>(data);
    // Cleared first, or unloadOutQ would return at once.
    portOf(ifp)->sendRefused = 0;
    unloadOutQ(ifp);
}
