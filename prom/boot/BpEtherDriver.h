// One Ethernet port as the BOOTP client uses it: a raw IPv4 channel (mode 0)
// on a published "eth%d" driver, opened on first use and reopened after a
// failed send.
#pragma once
#include <string.h>
#include "prom/boot/BpTypes.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/NetBytes.h"
#include "prom/ether/EthControl.h"
#include "prom/ether/NetUser.h"

class BpEtherDriver {
public:
    virtual ~BpEtherDriver() = default;
    virtual bool isOpen() const = 0;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual BpHardwareAddress address() const = 0;
    virtual NetMsg* allocateBuffer() = 0;
    // 0 when the driver took the message; -1 otherwise (the message stays the caller's).
    virtual int send(NetMsg* msg) = 0;
    virtual const char* name() const = 0;
};

// An open's result is a handle, or a small negative error number.
inline bool bpOpenFailed(int handle) { return handle < 0 && handle > -4096; }

// The port over one driver; its receive handler hands every IPv4 frame to
// the run's reply dispatcher.
template <typename Dispatcher>
class BpEtherDriverT final : public BpEtherDriver {
public:
    BpEtherDriverT(const char* name, Dispatcher* dispatcher) : nameM(name), driverUserM(dispatcher) {}
    ~BpEtherDriverT() override { close(); }

    bool isOpen() const override { return deviceDescriptorM != -1; }

    bool open() override {
        if (isOpen())
            return true;
        if (!etherDriverM)
            etherDriverM = Koral_driverLookup(nameM);
        if (!etherDriverM || !etherDriverM->open)
            return false;
        memset(&netUserM, 0, sizeof netUserM);
        netUserM.proto = netOrder16(0x0800);
        netUserM.rxHandler = receive;
        netUserM.userRef = this;
        int handle = etherDriverM->open(ethOpenClient, nullptr, nullptr, &netUserM);
        deviceDescriptorM = bpOpenFailed(handle) ? -1 : handle;
        return isOpen();
    }

    void close() override {
        if (!isOpen())
            return;
        if (etherDriverM->close)
            etherDriverM->close(deviceDescriptorM);
        deviceDescriptorM = -1;
    }

    BpHardwareAddress address() const override { return {netUserM.ownNetAddr, 6}; }

    NetMsg* allocateBuffer() override {
        if (!open() || !netUserM.allocate)
            return nullptr;
        return netUserM.allocate(EthFrame::frameMax);
    }

    int send(NetMsg* msg) override {
        if (!open()) {
            msg->deallocate(msg);
            return -1;
        }
        return netUserM.sendMsg(&netUserM, msg) == 0 ? 0 : -1;
    }

    const char* name() const override { return nameM; }

private:
    static void receive(NetMsg* msg, void* userRef) {
        auto* port = static_cast<BpEtherDriverT*>(userRef);
        port->driverUserM->receive(msg, port->netUserM.ownNetAddr);
    }

    const char* nameM;
    KoralDriver* etherDriverM = nullptr;
    int deviceDescriptorM = -1;
    NetUser netUserM{};
    Dispatcher* driverUserM;
};
