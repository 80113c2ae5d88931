/*
 * Finds the PHY behind the MDI register, negotiates the link mode and starts or stops the device's
 * transmitter and receiver as the link comes and goes. A periodic timeout posts a signal whose
 * handler runs timeout(); that pass reads the link state and moves currentMode from modeNoLink
 * through modeBringingUp to a running mode. linkUp() picks the mode from the partner's report.
 * scheduled_linkDown() stops both directions and calls start(), which resets the PHY and
 * negotiates again. When the address scan finds nothing, phy_id is -1 and register access does
 * nothing.
 */
#include <string.h>
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/EthAlarm.h"
#include "prom/ether/eepro/EeproDevice.h"
#include "prom/ether/eepro/EeproMedia.h"
#include "prom/ether/eepro/EeproMem.h"
#include "prom/ether/eepro/EeproRegisters.h"
#include "prom/kernel/PortIo.h"

using namespace Eepro;
using namespace EeproMedia;

namespace {
constexpr unsigned regControl = 0, regStatus = 1, regAdvertise = 4, regPartner = 5;
// 0x1200 is auto-negotiation enable (0x1000) with restart (0x0200). 0x01E1 offers the four modes
// 0x0100, 0x0080, 0x0040 and 0x0020 plus the selector value 1.
constexpr uint16_t controlReset = 0x8000, controlRestartAutoneg = 0x1200, advertiseAll = 0x01E1;
constexpr uint16_t statusLink = 0x0004, statusAnegLink = 0x0024;
constexpr uint16_t partnerTxFD = 0x0100, partnerTx = 0x0080, partner10FD = 0x0040, partner10 = 0x0020;
constexpr int infoRegisters[] = {0, 1, 2, 3, 4, 5, 6, 16, 17, 20, 21, 22, 23, 24, 25, 27, -1};

inline void twoDelays() {
    ioDelay();
    ioDelay();
}
// Neither value may be read as a set of modes: 0xFFFF, which mdio_read() also gives without a PHY,
// would match each of them.
bool noPartnerReport(uint16_t partner) { return partner == 0xFFFF || partner == 0; }

// The partner ability bit that matches a running mode.
uint16_t partnerBitOf(uint32_t mode) {
    switch (mode) {
    case mode100TxFD: return partnerTxFD;
    case mode100Tx: return partnerTx;
    case mode10TFD: return partner10FD;
    default: return partner10;
    }
}
}  // namespace

eeproMediaManager* eeproMediaManager::create(unsigned, unsigned phyAddr, eeproDevice* dev) {
    return EEPRO_NEW(IntelPhy_MM, phyAddr, dev);
}

eeproMediaManager::eeproMediaManager(unsigned phyAddr, eeproDevice* dev)
    : myDev(dev), ioaddr(dev->ioaddr()), phy_id(int(phyAddr & (phyAddresses - 1))) {
#ifndef PROM_VARIANT_MINBOOT
    // The unmasked address is checked first, because the mask above turns an out-of-range EEPROM
    // value into a different number that looks valid.
    if (phyAddr < unsigned(phyAddresses) && answers())
        return;
    Koral_driverPrintf("%s: Bad phy addr in EEPROM, scanning ...\n", dev->name());
    for (phy_id = 0; phy_id < phyAddresses; ++phy_id) {
        if (answers()) {
            Koral_driverPrintf("%s: PHY found at %d\n", dev->name(), phy_id);
            return;
        }
    }
    // Nothing answered: the port stays published but never runs.
    phy_id = -1;
    dev->giveUp("no PHY answers");
#endif
}

// An absent PHY reads as all ones or all zeros. A present one shows its capability bits even
// without a link, as the chip model does with 0x7809.
bool eeproMediaManager::answers() {
    uint16_t status = mdio_read(regStatus);
    return status != 0xFFFF && status != 0;
}

uint32_t eeproMediaManager::mdiTransfer(uint32_t command) {
    myDev->setScb32(SCB_CtrlMDI, command);
    uint32_t value = 0;
    // The wait is bounded: after mdiPolls rounds without mdiReady the last value read is returned.
    for (unsigned polls = 0; polls < mdiPolls; ++polls) {
        twoDelays();
        value = myDev->scb32(SCB_CtrlMDI);
        if (value & mdiReady)
            break;
    }
    return value;
}

uint16_t eeproMediaManager::mdio_read(unsigned reg) {
    if (phy_id < 0)
        return 0xFFFF;
    return uint16_t(mdiTransfer(reg << mdiRegShift | uint32_t(phy_id) << mdiPhyShift | mdiRead));
}

void eeproMediaManager::mdio_write(unsigned reg, uint16_t value) {
    if (phy_id >= 0)
        mdiTransfer(reg << mdiRegShift | uint32_t(phy_id) << mdiPhyShift | mdiWrite | value);
}

void eeproMediaManager::issueAlarm() {
    if (!alarmDrv)
        return;
    alarmIssued = 1;
    ethAlarmReport(alarmDrv, myDev->name());
}

void eeproMediaManager::ceaseAnyAlarm() {
    // firstStart lets the first link up after restart() cease the alarm although alarmIssued is 0.
    if ((alarmIssued || firstStart) && alarmDrv)
        ethAlarmCease(alarmDrv, myDev->name());
    alarmIssued = 0;
    firstStart = 0;
}

int eeproMediaManager::timeHnd(void* self) {
    auto* m = static_cast<eeproMediaManager*>(self);
    // One signal at a time: ticks that come before scheduled_timeOut() has run add no second one.
    if (!m->timeOutSent) {
        m->timeOutSent = 1;
        Koral_driverSendSignal(scheduled_timeOut, m);
    }
    return 1;
}

void eeproMediaManager::scheduled_timeOut(void* self) {
    auto* m = static_cast<eeproMediaManager*>(self);
    // Cleared before the work, so that a tick during timeout() can queue the next pass.
    m->timeOutSent = 0;
    m->timeout();
}

void eeproMediaManager::lnkDwnHdn(void* self) {
    auto* m = static_cast<eeproMediaManager*>(self);
    m->lnkDwnSent = 0;
    m->scheduled_linkDown();
}

void IntelPhy_MM::restart() {
    lnkDwnSent = 0;
    timeOutSent = 0;
    // A restart while supervising: the old timeout goes, start attaches a new one.
    if (connTimeout) {
        Koral_driverStopPeriodicTimeout(connTimeout);
        Koral_driverDetachPeriodicTimeout(connTimeout);
    }
    connTimeout = 0;
    currentMode = modeNoLink;
    alarmDrv = ethAlarmDriver();
    firstStart = 1;
    start();
}

// Runs at restart() and again after each lost link. The timeout is attached only when there is
// none, so supervision carries on through repeated calls.
int IntelPhy_MM::start() {
    if (!hasPhy())
        return -1;
    mdio_read(regStatus);
    mdio_write(regControl, controlReset);
    twoDelays();
    unsigned polls = 0;
    // The PHY clears the reset bit itself when it is done. Past phyResetPolls the start goes on
    // with a message.
    for (; (mdio_read(regControl) & controlReset) && polls < phyResetPolls; ++polls)
        Koral_driverPrintf(".");
    if (polls == phyResetPolls)
        Koral_driverPrintf("%s: PHY reset did not end\n", myDev->name());
    for (int i = 0; i < 4; ++i)
        twoDelays();
    mdio_write(regControl, 0);
    // Written before the restart below, since the negotiation offers what this register holds at
    // that time.
    mdio_write(regAdvertise, advertiseAll);
    mdio_write(regControl, controlRestartAutoneg);
    if (!connTimeout) {
        connTimeout = Koral_driverAttachPeriodicTimeout(timeHnd, this, superviseMs);
        Koral_driverStartPeriodicTimeout(connTimeout, superviseMs);
    }
    alarmPending = 1;
    return 0;
}

// One supervision pass. start() sets alarmPending to 1, so with a limit of n the alarm goes out on
// the nth pass without a link.
void IntelPhy_MM::timeout() {
    uint16_t status = mdio_read(regStatus);
    uint16_t partner = mdio_read(regPartner);
    if (currentMode == modeNoLink) {
        if (status & statusLink) {
            currentMode = modeBringingUp;
            linkUp();
        } else if (!alarmIssued && ++alarmPending > alarmAfterTimeouts) {
            issueAlarm();
            alarmPending = 0;
        }
        return;
    }
    if (currentMode == modeBringingUp)
        return;
    // The link bit latches low, so the first read may show a drop that is already over. Only a
    // second miss counts as link down.
    if (!(status & statusLink) && !(mdio_read(regStatus) & statusLink)) {
        scheduled_linkDown();
        return;
    }
    // Running mode100TxFD with a partner word that changed to 0x0081: bit 0x0100 is gone, so the
    // link is taken down and negotiated anew.
    if (!noPartnerReport(partner) && !(partner & partnerBitOf(currentMode)))
        scheduled_linkDown();  // negotiated again
}

void IntelPhy_MM::linkUp() {
    const char* name = myDev->name();
    Koral_driverPrintf("%s: link up\n", name);
    uint16_t status = mdio_read(regStatus);
    uint16_t partner = mdio_read(regPartner);
#ifndef PROM_VARIANT_MINBOOT
    if (status != 0xFFFF)
        status = mdio_read(regStatus);
    // Link alone (0x0004) is not enough, negotiation must be finished too (0x0020). Going back to
    // modeNoLink makes the next pass try again.
    if ((status & statusAnegLink) != statusAnegLink) {
        currentMode = modeNoLink;
        Koral_driverPrintf("%s: bogus link up, back to down\n", name);
        return;
    }
#else
    (void)status;
#endif
    if (noPartnerReport(partner)) {
        Koral_driverPrintf("No MII device or no link partner report\n");
        ceaseAnyAlarm();
        return;
    }
    uint32_t mode;
    // Tested from the fastest mode down, as a partner usually reports several: 0x45E1 has all four
    // bits and gives mode100TxFD.
    if (partner & partnerTxFD) {
        Koral_driverPrintf("%s: running 100BaseTx FullDuplex\n", name);
        mode = mode100TxFD;
    } else if (partner & partnerTx) {
        Koral_driverPrintf("%s: running 100BaseTx Simplex\n", name);
        mode = mode100Tx;
    } else if (partner & partner10FD) {
        Koral_driverPrintf("%s: running 10BaseT FullDuplex\n", name);
        mode = mode10TFD;
    } else if (partner & partner10) {
        Koral_driverPrintf("%s: running 10BaseT Simplex\n", name);
        mode = mode10T;
    } else {
        // No mode in common: looked at again at the next supervision pass.
        Koral_driverPrintf("%s: no common mode with the link partner\n", name);
        currentMode = modeNoLink;
        return;
    }
    currentMode = mode;
    myDev->startTx();
    myDev->startRx();
    ceaseAnyAlarm();
}

// Defers the work to a signal; while one is pending, further calls add none.
void IntelPhy_MM::linkDown() {
    if (!lnkDwnSent) {
        lnkDwnSent = 1;
        Koral_driverSendSignal(lnkDwnHdn, this);
    }
}

void IntelPhy_MM::scheduled_linkDown() {
    myDev->stopTx();
    myDev->stopRx();
    currentMode = modeNoLink;
    Koral_driverPrintf("%s: link down\n", myDev->name());
    start();
}

int IntelPhy_MM::getMII_info(MII_Data* data) {
#ifdef PROM_VARIANT_MINBOOT
    (void)data;
    return -1;
#else
    for (const int* r = infoRegisters; *r >= 0; ++r) {
        data->reg[*r] = mdio_read(unsigned(*r));
        // One bit per register: register 17 sets bit 1 of byte 2, and registers 0 to 6 make byte 0
        // 0x7F.
        data->validMap[*r / 8] = uint8_t(data->validMap[*r / 8] | 1u << (*r % 8));
    }
    return 0;
#endif
}
