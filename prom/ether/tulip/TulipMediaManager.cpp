// The media managers: link timeouts and the alarm, link up and down, and the
// two chips' ways of finding their medium.
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/EthAlarm.h"
#include "prom/ether/tulip/TulipDevice.h"
#include "prom/ether/tulip/TulipMedia.h"
#include "prom/ether/tulip/TulipRegisters.h"
#include "prom/kernel/PortIo.h"

using namespace Tulip;
using namespace TulipMedia;

namespace {
constexpr uint32_t nwayEvents = 0x08001010;  // link changed, link fail, link pass
// Compared with half the time of three timer ticks in meassureSpeed().
constexpr unsigned halfPeriodLimitUs = 400;
bool fullDuplexMode(uint32_t mode) { return mode == mode10TFD || mode == mode100TxFD; }
}  // namespace

TulipMediaManager::TulipMediaManager(TulipDevice* d) : myDev(d), ioaddr(d->ioaddr()) {}

Tulip21140_MediaManager::Tulip21140_MediaManager(TulipDevice* d) : TulipMediaManager(d) {
    twiceDownText = "%s: got linkDown twice\n";
    twiceUpText = "got link up twice\n";
}

Tulip21142_MediaManager::Tulip21142_MediaManager(TulipDevice* d) : TulipMediaManager(d) {
    twiceDownText = "%s: linkDown for down link\n";
    twiceUpText = "%s: got linkUp twice\n";
}

const char* TulipMediaManager::name() const { return myDev->name(); }

// Gives each capability code a bit by its place in the table: cap10Base2 is third and gives 4. An
// unknown code gives 0 and so adds nothing to the set.
unsigned TulipMediaManager::capabilityBit(unsigned code) {
    static constexpr unsigned codes[] = {cap10BaseT,   cap10BaseTFD,   cap10Base2,    capAUI,        cap100BaseTx,
                                         cap100BaseTxFD, cap100BaseT4, cap100BaseFx, cap100BaseFxFD};
    for (unsigned i = 0; i < sizeof codes / sizeof codes[0]; ++i)
        if (codes[i] == code)
            return 1u << i;
    return 0;
}

// A later descriptor for the same capability replaces the earlier one. Capabilities without a case
// are recorded in the sets but have no descriptor to start.
void TulipMediaManager::addCap(unsigned code, TulipMediaDescriptor* d) {
    mediaCap |= code;
    capabilitySet |= capabilityBit(code);
    switch (code) {
    case cap10BaseT: f10BaseT = d; break;
    case cap10BaseTFD: f10BaseT_FD = d; break;
    case cap100BaseTx: f100BaseTx = d; break;
    case cap100BaseTxFD: f100BaseTx_FD = d; break;
    case cap100BaseT4: f100BaseT4 = d; break;
    default: break;
    }
}

void Tulip21140_MediaManager::addTransceiver(unsigned kind, TulipMediaDescriptor* d) {
    transceivers |= kind;
    // The first MII found is kept here, while the 21142 manager takes the latest one that is not
    // null.
    if (kind == miiPhy && !mii)
        mii = d->getMII_ptr();
}

void Tulip21142_MediaManager::addTransceiver(unsigned kind, TulipMediaDescriptor* d) {
    transceivers |= kind;
    if (kind == miiPhy && d->getMII_ptr())
        mii = d->getMII_ptr();
    // The link events are enabled only once a symbol medium is known.
    if (kind == symbolInterface)
        eventBits = nwayEvents;
}

void TulipMediaManager::armLinkTimeout() {
    connTimeout = Koral_driverAttachTimeout(timeHnd, this, linkTimeoutMs);
}

// Begins the search for a link from scratch. The old timer is detached before a new one is armed,
// otherwise two would run and connTimeout could name only one of them.
void TulipMediaManager::restart() {
    lnkDwnSent = 0;
    timeOutSent = 0;
    currentMode = 0;
    // Makes the next link-up cease the alarm even if this object has not raised one.
    firstStart = 1;
    alarmDrv = ethAlarmDriver();
    if (connTimeout)
        Koral_driverDetachTimeout(connTimeout);  // a restart while searching
    connTimeout = 0;
    start();
    armLinkTimeout();
}

// The timer callback only queues a signal, and the real work runs in scheduled_timeOut(). The
// timer has fired, so its handle is cleared; timeOutSent keeps a second signal from being queued.
void TulipMediaManager::timeHnd(void* self) {
    auto* m = static_cast<TulipMediaManager*>(self);
    m->connTimeout = 0;
    if (!m->timeOutSent) {
        m->timeOutSent = 1;
        Koral_driverSendSignal(scheduled_timeOut, m);
    }
}

void TulipMediaManager::scheduled_timeOut(void* self) {
    auto* m = static_cast<TulipMediaManager*>(self);
    // Cleared before the work, so that a timer armed by timeout() can queue its signal again.
    m->timeOutSent = 0;
    m->timeout();
}

void TulipMediaManager::noLink() {
    // start() sets alarmPending to 1, so with a limit of 3 the third timeout without link raises
    // the alarm. Once it is issued, counting stops until ceaseAnyAlarm().
    if (!alarmIssued && ++alarmPending > alarmAfterTimeouts) {
        issueAlarm();
        alarmPending = 0;
    }
    armLinkTimeout();
}

void TulipMediaManager::issueAlarm() {
    // Without an alarm driver alarmIssued stays clear, and noLink() begins a new count.
    if (!alarmDrv)
        return;
    alarmIssued = 1;
    ethAlarmReport(alarmDrv, name());
}

void TulipMediaManager::ceaseAnyAlarm() {
    if ((alarmIssued || firstStart) && alarmDrv)
        ethAlarmCease(alarmDrv, name());
    alarmIssued = 0;
    firstStart = 0;
}

void TulipMediaManager::printRunning(uint32_t mode) {
    switch (mode) {
    case mode100TxFD: Koral_driverPrintf("%s: running 100BaseTx, FullDuplex\n", name()); break;
    case mode100Tx: Koral_driverPrintf("%s: running 100BaseTx\n", name()); break;
    case mode10TFD: Koral_driverPrintf("%s: running 10BaseT FullDuplex\n", name()); break;
    case mode10T: Koral_driverPrintf("%s: running 10BaseT\n", name()); break;
    default: break;
    }
}

// Records the mode, then starts the transmitter and the receiver. If either fails, the alarm is
// left as it is.
void TulipMediaManager::runMode(uint32_t mode) {
    currentMode = mode;
    if (myDev->startTx() != 0 || myDev->startRx() != 0)
        return;
    ceaseAnyAlarm();
}

// Common entry for link-up. A pending timeout means the search was still on, so it is stopped.
// Returns false if a mode is already running, and the caller must then change nothing.
bool TulipMediaManager::acceptLinkUp(const char* twiceText) {
    if (connTimeout) {
        Koral_driverPrintf("%s: link up\n", name());
        Koral_driverDetachTimeout(connTimeout);
        connTimeout = 0;
    }
    if (currentMode != 0) {
        Koral_driverPrintf(twiceText, name());
        return false;
    }
    return true;
}

void TulipMediaManager::runMii() {
    uint32_t mode = mii->getSpeed();
    currentMode = mode;
    if (myDev->startTx() != 0 || myDev->startRx() != 0)
        return;
    printRunning(mode);
    ceaseAnyAlarm();
}

// Can be called from irqEvent(), so it only queues a signal. Repeated calls before the handler
// runs collapse into one.
void TulipMediaManager::linkDown() {
    if (!lnkDwnSent) {
        lnkDwnSent = 1;
        Koral_driverSendSignal(lnkDwnHdn, this);
    }
}

void TulipMediaManager::lnkDwnHdn(void* self) {
    auto* m = static_cast<TulipMediaManager*>(self);
    m->lnkDwnSent = 0;
    m->scheduled_linkDown();
}

void TulipMediaManager::lnkGdHdn(void* self) {
    auto* m = static_cast<TulipMediaManager*>(self);
    m->lnkGdSent = 0;
    m->linkUp();
}

void TulipMediaManager::scheduled_linkDown() {
    // An armed timer means the search for a link is already under way.
    if (connTimeout)
        return;
    if (currentMode == 0) {
        Koral_driverPrintf(twiceDownText, name());
        return;
    }
    // Cleared before start(), because timeout() does nothing while a mode is set.
    currentMode = 0;
    myDev->stopTx();
    myDev->stopRx();
    Koral_driverPrintf("%s: link down\n", name());
    start();
    armLinkTimeout();
}

int TulipMediaManager::getMII_info(MII_Data* data) {
    if (!mii)
        return -1;
    return mii->getMII_info(data);
}

// 21140.
int Tulip21140_MediaManager::start() {
    alarmPending = 1;
    if (mii) {
        mii->start();
        return 0;
    }
    // the unit's own text, kept as stored logs and peers match it
    Koral_driverPrintf("Tulip21140_MediaManager::start:LooserWay\n");
    setupMethod = 2;
    if (offers(cap100BaseTxFD)) {
        Koral_driverPrintf("starting 100BTxFd\n");
        currentMedia = f100BaseTx_FD;
    } else if (offers(cap100BaseT4)) {
        Koral_driverPrintf("starting 100BT4\n");
        currentMedia = f100BaseT4;
    } else if (offers(cap100BaseTx)) {
        Koral_driverPrintf("starting 100BTx\n");
        currentMedia = f100BaseTx;
    } else if (offers(cap10BaseTFD)) {
        Koral_driverPrintf("starting 10BTFD\n");
        currentMedia = f10BaseT_FD;
    } else if (offers(cap10BaseT)) {
        Koral_driverPrintf("starting 10BT\n");
        currentMedia = f10BaseT;
    } else {
        currentMedia = nullptr;
    }
    if (!currentMedia)
        return -1;
    currentMedia->start();
    return 0;
}

void Tulip21140_MediaManager::linkUp() {
    if (!acceptLinkUp(twiceUpText))
        return;
    if (mii)
        runMii();
    else
        currentMode = 0;  // plain media never report a link
}

void Tulip21140_MediaManager::timeout() {
    // The link may have come up between the timer firing and this signal running.
    if (currentMode != 0)
        return;
    // A plain medium has no link indication on the 21140: after the first
    // timeout it is taken as up, else the port could never send.
    if (!mii && currentMedia && currentMedia->getSpeed()) {
        uint32_t mode = currentMedia->getSpeed();
        Koral_driverPrintf("%s: no link indication, taking the link as up\n", name());
        printRunning(mode);
        runMode(mode);
        return;
    }
    noLink();
}

// Sets lockFd only in half duplex; excessiveRxCrc() clears it only in full duplex, so each message
// appears on a change of the flag.
void Tulip21140_MediaManager::excessiveColls() {
    if (fullDuplexMode(currentMode) || lockFd)
        return;
    Koral_driverPrintf("%s:switch up to FullDuplex\n", name());
    lockFd = 1;
}

void Tulip21140_MediaManager::excessiveRxCrc() {
    if (fullDuplexMode(currentMode) && lockFd) {
        Koral_driverPrintf("%s:switch down to Simplex\n", name());
        lockFd = 0;
    }
}

// Infers the line speed from how fast the chip's general-purpose timer counts down, since its tick
// follows the link clock. Interrupts are off so that nothing stretches the measured time.
int Tulip21140_MediaManager::meassureSpeed() {
    myDev->setCsr(CSR11, 0);
    unsigned level = Koral_driverDisableInterrupts();
    myDev->setCsr(CSR11, 0xFFFF);
    uint32_t value = 0xFFFF;
    unsigned polls = 0;
    // Waits for the first tick, so that timing starts on a tick edge and not partway through one.
    // The poll limit keeps a stopped timer from holding interrupts off forever.
    while ((value = myDev->csr(CSR11) & 0xFFFF) == 0xFFFF && ++polls < timerPolls)
        ioDelay();
    bool counting = value != 0xFFFF;
    // Three ticks further down: a first reading of 0xFFFE gives a target of 0xFFFB.
    uint32_t target = value - 3;
    uint32_t t0 = Koral_driverGetTimerUsValue();
    for (polls = 0; counting && (myDev->csr(CSR11) & 0xFFFF) > target && (target & 0xFFFF) != 0; ++polls) {
        if (polls >= timerPolls) {
            counting = false;
            break;
        }
    }
    uint32_t t1 = Koral_driverGetTimerUsValue();
    Koral_driverEnableInterrupts(level);
    myDev->setCsr(CSR11, 0);
    // Reported only after interrupts are back on; 10 Mbit/s is the fallback.
    if (!counting) {
        myDev->waitExpired("general-purpose timer");
        return speed10_e;
    }
    // Integer division puts the boundary at 801 microseconds: 801 / 2 is 400 and means 100 Mbit/s,
    // 802 / 2 is 401 and means 10.
    return (t1 - t0) / 2 <= halfPeriodLimitUs ? speed100_e : speed10_e;
}

// 21142/21143.
int Tulip21142_MediaManager::start() {
    myDev->setCsr(CSR7, enable21143);
    myDev->setCsr(CSR5, ack21143);
    alarmPending = 1;
    if (mii) {
        // The transceiver must be out of reset before its MII is started.
        mii->transceiverReset();
        mii->start();
        return 0;
    }
    // Each ability offered adds its bit to the CSR14 word. With 10BASE-T and both 100BASE-TX modes
    // the result is 0x37FFF.
    uint32_t csr14 = offers(cap100BaseTx) ? 0x17FBF : 0x7FBF;
    if (offers(cap100BaseTxFD))
        csr14 |= 0x20000;
    if (offers(cap100BaseT4))
        csr14 |= 0x40000;
    if (offers(cap10BaseT))
        csr14 |= 0x40;
    // The two values differ only in bit 9, the full-duplex bit.
    uint32_t csr6 = offers(cap10BaseTFD) ? 0x82C20200 : 0x82C20000;
    myDev->setCsr(CSR13, 0);
    myDev->setCsr(CSR14, csr14);
    myDev->setCsr(CSR15, 8);
    myDev->setCsr(CSR6, csr6);
    myDev->setCsr(CSR13, 1);
    if (f10BaseT)
        f10BaseT->transceiverReset();
    return 0;
}

// Takes the link from the CSR12 status alone, without negotiation, so it picks only half-duplex
// modes. The fail bits are active when there is no link, and 100 Mbit/s is tested first and wins
// if both are clear.
bool Tulip21142_MediaManager::sensedLink(bool announce) {
    uint32_t sia = myDev->csr(CSR12);
    TulipMediaDescriptor* medium;
    uint32_t mode;
    if (!(sia & link100Fail)) {
        currentTransceiver = symbolInterface;
        medium = f100BaseTx;
        mode = mode100Tx;
    } else if (!(sia & link10Fail)) {
        currentTransceiver = serialInterface;
        medium = f10BaseT;
        mode = mode10T;
    } else {
        return false;
    }
    if (announce)
        Koral_driverPrintf("%s: link up\n", name());
    printRunning(mode);
    // Without a descriptor the registers set by start() stay in force.
    if (medium)
        medium->start();
    runMode(mode);
    return true;
}

void Tulip21142_MediaManager::timeout() {
    if (currentMode != 0)
        return;
    // A link whose partner never negotiates may raise no event, so the status is polled at each
    // timeout.
    if (!mii && sensedLink(true))
        return;
    noLink();
}

void Tulip21142_MediaManager::linkUp() {
    if (!acceptLinkUp(twiceUpText))
        return;
    if (mii) {
        runMii();
        return;
    }
    uint32_t sia = myDev->csr(CSR12);
    // A partner that cannot negotiate has no ability word to read, so the sensed link decides.
    if (!(sia & partnerNegotiable)) {
        sensedLink(false);
        return;
    }
    // The upper half of CSR12 holds the partner's ability word.
    uint32_t partner = sia >> 16;
    struct Choice {
        uint32_t bit;
        unsigned transceiver;
        TulipMediaDescriptor* medium;
        uint32_t mode;
    };
    // Ordered from best to worst, and the first match wins: 0x41E1 has all four bits and gives
    // 100BASE-TX full duplex, while 0x00A1 gives 100BASE-TX.
    const Choice choices[] = {{0x100, symbolInterface, f100BaseTx_FD, mode100TxFD},
                              {0x80, symbolInterface, f100BaseTx, mode100Tx},
                              {0x40, serialInterface, f10BaseT_FD, mode10TFD},
                              {0x20, serialInterface, f10BaseT, mode10T}};
    for (const Choice& c : choices) {
        if (!(partner & c.bit))
            continue;
        currentTransceiver = c.transceiver;
        printRunning(c.mode);
        if (c.medium)
            c.medium->start();
        runMode(c.mode);
        return;
    }
}

void Tulip21142_MediaManager::irqEvent(uint32_t status) {
    if (status & LNF)
        linkDown();
    else if ((status & LC) && (myDev->csr(CSR12) & link100Fail) && currentTransceiver == symbolInterface)
        linkDown();
    // A pass reported together with a fail is ignored, as is one while a mode is running.
    // lnkGdSent allows one queued signal until lnkGdHdn() clears it.
    if (!(status & LNF) && (status & LNP) && currentMode == 0 && !lnkGdSent) {
        lnkGdSent = 1;
        Koral_driverSendSignal(lnkGdHdn, this);
    }
}

// Without a PHY the MII registers are made up from the link state, so this succeeds where the base
// method returns -1.
int Tulip21142_MediaManager::getMII_info(MII_Data* data) {
    if (mii)
        return mii->getMII_info(data);
    bool link = currentMode != 0;
    data->validMap[0] = 0x13;
    data->reg[0] = 0x1200;
    // With link, the two values differ by 0x24: negotiation complete and link up.
    data->reg[1] = link ? 0x782C : 0x7808;
    data->reg[2] = data->reg[3] = 0;
    data->reg[4] = 0x01E1;
    // The partner is shown with the same abilities as register 4, plus the acknowledge bit 0x4000.
    data->reg[5] = link ? 0x41E1 : 0;
    return 0;
}
