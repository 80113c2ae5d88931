// One port of a DEC 21x4x ("Tulip") controller on the Ethernet device base:
// the descriptor rings, the setup frame with the perfect filter, start and
// stop of the transmit and receive processes, the interrupt work, error
// counting and recovery after a fatal bus error.
#pragma once
#include <stdint.h>
#include "prom/ether/EthDevice.h"
#include "prom/ether/tulip/TulipDescriptors.h"

class TulipMediaManager;
class TulipMediaReset;
class TulipMediaDescriptor;

extern EthDeviceKind tulipKind;

class TulipDevice final : public EthDevice {
public:
    // Bound of every wait on the chip, in polls of one I/O delay each (about 1 us).
    static constexpr unsigned chipWaitPolls = 200000;
    static constexpr uint32_t leakyBucketStep = 20000;
    static constexpr uint32_t leakyBucketLimit = 100000;

    TulipDevice(uint32_t ioaddr, uint16_t device_id, const uint8_t mac[6], int irq, uint32_t clearIrqMask,
                TulipDevice* baseDev);

    // For the media manager and the multicast update.
    int stopTx();
    int startTx();
    int stopRx();
    int startRx();
    uint16_t device_id() const { return device_id_d; }
    TulipMediaReset* mdRst() const { return mdRst_d; }
    void addMdRst(TulipMediaReset* reset) { mdRst_d = reset; }
    TulipMediaManager* manager() const { return mediaManager; }
    void setManager(TulipMediaManager* m) { mediaManager = m; }
    TulipDevice* base() const { return baseDev; }
    // The media blocks of the ROM, for chips without a manager.
    void addMedia(TulipMediaDescriptor* d);
    TulipMediaDescriptor* firstMedia() const { return media; }
    // A hardware wait ran out: the port is given up.
    void waitExpired(const char* what);

    // CSR access.
    uint32_t csr(uint16_t reg) const;
    void setCsr(uint16_t reg, uint32_t value) const;

    // The restart after a fatal bus error, run as a signal.
    void recoverMe();

    static constexpr unsigned interruptLineCount = 16;
    static void irqHandler(void* dev);
    static void dumIrq(void*) {}
    static void recoverSignal(void* dev);

    const tulip_rx_desc* rxDescriptor(unsigned i) const { return &rxRing[i]; }
    const tulip_tx_desc* txDescriptor(unsigned i) const { return &txRing[i]; }
    uint32_t lateCollisions() const { return lateCollCnt; }
    uint32_t crcErrors() const { return rxCrcCnt; }

protected:
    const char* chipName() const override;
    int chipInit() override;
    int chipStart() override;
    void chipTransmit(unsigned slot, NetMsg* msg) override;
    bool interruptPass() override;
    void interruptStorm() override;
    void reloadAddressFilter() override;
    void silenceInterrupt() override;
    void restoreInterrupt() override;
    int pollSend(EthPMBuf* buf) override;
    int pollReceive(EthPMBuf* buf) override;
    void discardReceived() override;
    void fillStatus(EthDriverStatus* status) override;

private:
    bool sharesChip() const { return baseDev != nullptr; }
    int runWithoutManager();
    // The interrupt handler of the port's line: installed behind a placeholder that absorbs early interrupts.
    void* attachPlaceholder();
    void attachHandler(void* placeholder);
    void initRing();
    int insertSetupFrame();
    int waitSetupFrameDone();
    template <typename Condition>
    bool waitChip(Condition done);
    void transmitDone(bool inInterrupt);
    void transmitError(uint32_t status);
    void underflow();
    // Works off released receive slots; copies one good frame into `copy` when
    // given (polled read) and returns its length, else delivers them all.
    int receive(EthPMBuf* copy, bool polled);
    void handReceived(unsigned slot, uint32_t status);
    void fatalBusError();
    void handBackPending();
    void freeRxSlot(unsigned slot);

    void* irqHandle = nullptr;
    uint16_t device_id_d;
    uint32_t clearIrqMask;
    TulipDevice* baseDev;
    TulipMediaManager* mediaManager = nullptr;
    TulipMediaReset* mdRst_d = nullptr;
    TulipMediaDescriptor* media = nullptr;
    uint32_t savedCsr7 = 0;
    tulip_rx_desc rxRing[tulipRxRingSize];
    tulip_tx_desc txRing[tulipTxRingSize];
    NetMsg* rxBuf[tulipRxRingSize] = {};
    uint32_t rxOut = 0;
    uint32_t eventbits = 0;
    uint32_t lateCollCnt = 0;
    uint32_t rxCrcCnt = 0;
};
