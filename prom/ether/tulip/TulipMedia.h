// Media handling of a Tulip port: the serial ROM's media blocks as media
// descriptors that program the chip for one medium, the MII PHY supervision,
// the general-purpose-port reset sequences and the two media managers
// (21140, 21142/21143) that bring the link up and open transmission.
#pragma once
#include <stdint.h>
#include "prom/driverapi/KoralDriver.h"
#include "prom/ether/EthDriverStatus.h"

class TulipDevice;
class TulipMII;

// A bounded view of the serial ROM image: every field read is checked first;
// a position past the end marks a walk that ran over it.
struct TulipSromCursor {
    const uint8_t* rom;
    unsigned pos;
    unsigned end;
    bool has(unsigned n) const { return pos <= end && n <= end - pos; }
    uint8_t byte(unsigned at) const { return rom[pos + at]; }
    uint16_t word(unsigned at) const { return uint16_t(rom[pos + at] | rom[pos + at + 1] << 8); }
};

namespace TulipMedia {
// Capability codes (what a block offers).
constexpr unsigned cap10BaseT = 1, cap10BaseTFD = 2, cap10Base2 = 4, capAUI = 8, cap100BaseTx = 10,
                   cap100BaseTxFD = 20, cap100BaseT4 = 40, cap100BaseFx = 80, cap100BaseFxFD = 100;
// Transceiver codes.
constexpr unsigned serialInterface = 1, miiPhy = 2, symbolInterface = 4;
// Running modes.
constexpr uint32_t modeNoLink = 0, mode100TxFD = 0x20, mode100Tx = 0x80, mode10TFD = 0x100, mode10T = 0x200;
// Link speeds.
enum linkSpeed_e { speedGruuk_e = 0, speed10_e = 1, speed100_e = 2 };
// MII supervision states.
enum cspeed : uint32_t {
    MII10BaseT = 32,
    MII10BaseTFD = 64,
    MII100BaseTx = 128,
    MII100BaseTxFD = 256,
    MIIremoteAck = 16384,
    MIIModeUnknown = 65536,
    MIIlinkDown = 131072,
    MIIlinkRestoring = 262144,
};
constexpr unsigned linkTimeoutMs = 2400;
constexpr unsigned miiPeriodMs = 1000;
constexpr int alarmAfterTimeouts = 4;
}  // namespace TulipMedia

// General-purpose port reset sequences, run at every device start.
class TulipMediaReset {
public:
    explicit TulipMediaReset(TulipDevice* d);
    virtual void reset() = 0;

protected:
    ~TulipMediaReset() = default;  // a pool object of its port: never deleted
    TulipDevice* dev;
    uint32_t ioaddr;
};

class Tulip21140Rst final : public TulipMediaReset {
public:
    static constexpr unsigned maxBytes = 16;
    Tulip21140Rst(TulipDevice* d, uint8_t directionMask) : TulipMediaReset(d), mask(directionMask) {}
    void setSequence(const uint8_t* bytes, unsigned count);
    void reset() override;
    unsigned count() const { return length; }

private:
    uint8_t mask;
    uint8_t length = 0;
    uint8_t sequence[maxBytes] = {};
};

class Tulip21143Rst final : public TulipMediaReset {
public:
    static constexpr unsigned maxWords = 16;
    Tulip21143Rst(TulipDevice* d, const TulipSromCursor& words, unsigned count);
    void reset() override;

private:
    uint8_t length = 0;
    uint16_t sequence[maxWords] = {};
};

class TulipMediaManager;

class TulipMediaDescriptor {
public:
    explicit TulipMediaDescriptor(TulipDevice* d);
    // Builds the descriptor of the block at the cursor and moves the cursor
    // past it; null for a reset block, an unknown block or one that does not fit.
    static TulipMediaDescriptor* create(TulipSromCursor& at, TulipDevice* dev);

    virtual void print() {}
    virtual unsigned size() = 0;
    virtual void start() = 0;
    virtual void transceiverReset() {}
    virtual uint32_t getSpeed() { return mode; }
    virtual TulipMII* getMII_ptr() { return nullptr; }

    TulipMediaDescriptor* next() const { return next_d; }
    unsigned getPhysIx() const { return physIx; }
    uint16_t mdio_read(unsigned reg);
    void mdio_write(unsigned reg, uint16_t value);
    TulipDevice* device() const { return dev; }

    TulipMediaDescriptor* next_d = nullptr;

protected:
    ~TulipMediaDescriptor() = default;  // a pool object of its port: never deleted
    // Tells the manager what this medium offers (none for chips without a manager).
    void offer(unsigned transceiver, unsigned capability);
    // Writes the general-purpose control and data words into CSR15's upper half.
    void writeGpWords(uint16_t control, uint16_t data, bool delayBetween);
    // The first PHY address 0-31 that answers, or -1.
    int findPhy();
    void mdioClock(uint32_t bits);
    void mdioSend(uint32_t frame, int count);

    TulipDevice* dev;
    uint32_t ioaddr;
    TulipMediaManager* myMediaManager;
    unsigned physIx = 0;
    uint32_t mode = 0;
};

// An MII PHY: bit-banged management access and the 1 s supervision of its link.
class TulipMII : public TulipMediaDescriptor {
public:
    explicit TulipMII(TulipDevice* d) : TulipMediaDescriptor(d) {}
    TulipMII* getMII_ptr() override { return hasMii ? this : nullptr; }

    virtual void linkUp(int speed, bool fullDuplex, bool negotiated) = 0;
    virtual void linkDown();

    int startMII(uint16_t advCap);
    void stopMII();
    void forceMode(int speed, bool fullDuplex);
    void linkGood();
    int getMII_info(MII_Data* data);
    void timeout();
    static void scheduled_timeOut(void* mii);
    static int timeHnd(void* mii);

    static constexpr unsigned phyResetPolls = 1000;
    // Stops and detaches the 1 s poll, if any.
    void stopPoll();
    bool hasMii = false;
    uint16_t nWayAdv = 0;
    uint32_t currentMode = TulipMedia::MIIlinkDown;
    int pTimer = 0;
    uint32_t timeoutSent = 0;

    // CSR6 values by negotiated speed, and the interrupt enable and acknowledge words.
    struct SpeedModes {
        uint32_t csr6[4];  // 10 FD, 10, 100 FD, 100
        uint32_t csr6Other;
        uint32_t csr7;
        uint32_t csr5;
    };

protected:
    ~TulipMII() = default;  // a pool object of its port: never deleted
    // Probes the PHY addresses; true (and the transceiver offered) when one answers.
    bool attachPhy();
    // Programs CSR6, CSR7 and CSR5 for the negotiated speed and reports the link.
    void runNegotiated(const SpeedModes& modes, int speed, bool fullDuplex);
};

// 21041: one byte, or seven with its own SIA values.
class TulipMd_21041 final : public TulipMediaDescriptor {
public:
    TulipMd_21041(TulipDevice* d, const TulipSromCursor& at);
    unsigned size() override { return extended ? 7 : 1; }
    void start() override;

private:
    bool extended;
    uint16_t sia[3];
    uint32_t csr6;
};

// A 21140 MII medium: an unknown negotiated speed is measured.
class TulipMII21140 : public TulipMII {
public:
    using TulipMII::TulipMII;
    void linkUp(int speed, bool fullDuplex, bool negotiated) override;

protected:
    ~TulipMII21140() = default;  // a pool object of its port: never deleted
};

// 21140 compact block (4 bytes) and extended type 0: a plain medium through the GP port.
class TulipMdCf_21140 final : public TulipMII21140 {
public:
    TulipMdCf_21140(TulipDevice* d, uint8_t mediaCode, uint8_t gpData, uint16_t command, bool compact);
    unsigned size() override { return compact ? 4 : 6; }
    void start() override;
    void transceiverReset() override;

private:
    uint8_t gpData;
    uint32_t csr6;
    bool compact;
};
using TulipMdEfT0_21140 = TulipMdCf_21140;

// 21140 extended type 1: an MII PHY.
class TulipMdEfT1_21140 final : public TulipMII21140 {
public:
    TulipMdEfT1_21140(TulipDevice* d, const TulipSromCursor& at, unsigned blockSize);
    unsigned size() override { return blockSize; }
    void start() override { startMII(0); }
    void transceiverReset() override;

private:
    unsigned blockSize;
    uint8_t gpLength = 0;
    uint8_t gp[Tulip21140Rst::maxBytes] = {};
};

// 21142 type 2: the 10 Mb/s serial interface.
class TulipMdEfT2_21142 final : public TulipMediaDescriptor {
public:
    TulipMdEfT2_21142(TulipDevice* d, const TulipSromCursor& at, unsigned blockSize);
    unsigned size() override { return blockSize; }
    void start() override;
    void transceiverReset() override { writeGpWords(gpControl, gpData, false); }

private:
    unsigned blockSize;
    uint16_t sia[3];
    uint16_t gpControl, gpData;
    uint32_t csr6;
};

// 21142 type 3: an MII PHY.
class TulipMdEfT3_21142 final : public TulipMII {
public:
    TulipMdEfT3_21142(TulipDevice* d, const TulipSromCursor& at, unsigned blockSize);
    unsigned size() override { return blockSize; }
    void start() override { startMII(0); }
    void transceiverReset() override;
    void linkUp(int speed, bool fullDuplex, bool negotiated) override;

private:
    unsigned blockSize;
    uint8_t gpLength = 0;
    uint16_t gp[Tulip21143Rst::maxWords] = {};
};

// 21143 type 4: the 100 Mb/s symbol interface.
class TulipMdEfT4_21143 final : public TulipMediaDescriptor {
public:
    TulipMdEfT4_21143(TulipDevice* d, const TulipSromCursor& at, unsigned blockSize);
    unsigned size() override { return blockSize; }
    void start() override;
    void transceiverReset() override { writeGpWords(gpControl, gpData, false); }

private:
    unsigned blockSize;
    uint16_t gpControl, gpData;
    uint32_t csr6;
};

class TulipMediaManager {
public:
    explicit TulipMediaManager(TulipDevice* d);
    virtual int start() = 0;
    virtual void addCap(unsigned code, TulipMediaDescriptor* d);
    virtual void addTransceiver(unsigned kind, TulipMediaDescriptor* d) = 0;
    virtual void linkUp() = 0;
    virtual void linkDown();
    virtual void timeout() = 0;
    virtual void scheduled_linkDown();
    virtual void irqEvent(uint32_t) {}
    virtual void checkLink() {}
    virtual void excessiveColls() {}
    virtual void excessiveRxCrc() {}
    virtual void restart();
    virtual int getMII_info(MII_Data* data);
    virtual int meassureSpeed() { return 0; }

    // Whether a block offered the capability. The codes are decimal numbers
    // whose bits overlap (10 & 40 != 0), so `mediaCap` cannot answer this.
    bool offers(unsigned code) const { return capabilitySet & capabilityBit(code); }
    static unsigned capabilityBit(unsigned code);

    void issueAlarm();
    void ceaseAnyAlarm();
    static void timeHnd(void* manager);
    static void scheduled_timeOut(void* manager);
    static void lnkDwnHdn(void* manager);
    static void lnkGdHdn(void* manager);

    TulipDevice* myDev;
    unsigned mediaCap = 0;
    unsigned capabilitySet = 0;  // one bit per capability code offered
    unsigned transceivers = 0;
    unsigned currentCap = 0;
    unsigned currentTransceiver = 0;
    int setupMethod = 0;
    uint32_t ioaddr;
    int connTimeout = 0;
    uint32_t eventBits = 0;
    TulipMII* mii = nullptr;
    TulipMediaDescriptor* f100BaseTx_FD = nullptr;
    TulipMediaDescriptor* f100BaseT4 = nullptr;
    TulipMediaDescriptor* f100BaseTx = nullptr;
    TulipMediaDescriptor* f10BaseT_FD = nullptr;
    TulipMediaDescriptor* f10BaseT = nullptr;
    TulipMediaDescriptor* currentMedia = nullptr;
    uint32_t currentMode = 0;
    uint32_t lockFd = 0;
    uint32_t lnkDwnSent = 0;
    uint32_t lnkGdSent = 0;
    uint32_t timeOutSent = 0;
    int alarmPending = 0;
    uint32_t alarmIssued = 0;
    uint32_t firstStart = 0;
    KoralDriver* alarmDrv = nullptr;

protected:
    ~TulipMediaManager() = default;  // a pool object of its port: never deleted
    void armLinkTimeout();
    // No link yet: counts towards the alarm and arms the next timeout.
    void noLink();
    // Link up on `mode`: transmission and reception open, the running line, the alarm ceased.
    void runMode(uint32_t mode);
    void printRunning(uint32_t mode);
    // The common start of a link-up report: the link timeout ended; false for a second report.
    bool acceptLinkUp(const char* twiceText);
    // The MII descriptor's negotiated mode, run.
    void runMii();
    const char* name() const;
    const char* twiceDownText = "";
    const char* twiceUpText = "";
};

class Tulip21140_MediaManager final : public TulipMediaManager {
public:
    explicit Tulip21140_MediaManager(TulipDevice* d);
    int start() override;
    void addTransceiver(unsigned kind, TulipMediaDescriptor* d) override;
    void linkUp() override;
    void timeout() override;
    void excessiveColls() override;
    void excessiveRxCrc() override;
    int meassureSpeed() override;
    static constexpr unsigned timerPolls = 100000;
};

class Tulip21142_MediaManager final : public TulipMediaManager {
public:
    explicit Tulip21142_MediaManager(TulipDevice* d);
    int start() override;
    void addTransceiver(unsigned kind, TulipMediaDescriptor* d) override;
    void linkUp() override;
    void timeout() override;
    void irqEvent(uint32_t status) override;
    int getMII_info(MII_Data* data) override;

private:
    // The medium the SIA reports a link on (CSR12), started; false without one.
    bool sensedLink(bool announce);
};
