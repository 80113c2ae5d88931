// A board for the TFTP clients in the host32 build: a fake "sockDrv" whose
// datagrams the test reads and writes, the PROM's timeout table on a virtual
// millisecond clock, a signal ring run once per millisecond and PromDb on a
// test area. A board reset (systemReload) throws KernelReset.
#pragma once
#include <deque>
#include <stdint.h>
#include <string>
#include <vector>
#include "platform/koral/TestKernel.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/kernel/PromTimeoutHandler.h"

struct Datagram {
    std::vector<uint8_t> bytes;
    uint32_t address;  // as the socket address record holds it (network order)
    uint16_t port;     // host order
    std::string addressText() const;
};

class FakeSockDrv {
public:
    FakeSockDrv();
    ~FakeSockDrv();

    // Runs the signals pending now.
    void runRound();
    // One timer tick and one round per millisecond.
    void step(unsigned ms);
    template <typename Condition>
    bool stepUntil(Condition done, unsigned bound) {
        for (unsigned ms = 0; ms < bound; ++ms) {
            if (done())
                return true;
            step(1);
        }
        return done();
    }
    unsigned nowMs() const { return timeouts.currentTick(); }

    // A datagram from `address`:`port` to the socket, signalled as readable.
    void deliver(int socket, const std::vector<uint8_t>& bytes, const char* address, uint16_t port);
    // Sent datagrams since the last take.
    std::vector<Datagram> take();
    bool printed(const std::string& text) const { return kernel.printed.find(text) != std::string::npos; }
    size_t count(const std::string& text) const;

    void putAddress(const std::string& key, const char* dotted);
    void putText(const std::string& key, const std::string& text);

    TestKernel kernel;
    PromTimeoutHandler timeouts;
    std::deque<std::pair<KoralSignalFunction, void*>> signals;
    std::vector<uint8_t> promDbArea;
    std::vector<Datagram> sent;
    std::vector<unsigned> reloads;

    struct Socket {
        bool open = true;
        uint16_t boundPort = 0;
        KoralSocketHandler handler = nullptr;
        void* argument = nullptr;
        std::deque<Datagram> queue;
    };
    std::vector<Socket> sockets;
    int failSocket = 0, failBind = 0, failSendAfter = -1;  // knobs

    static FakeSockDrv* current;
};

// Packet builders.
std::vector<uint8_t> tftpData(unsigned block, const std::vector<uint8_t>& data);
std::vector<uint8_t> tftpError(unsigned code, const std::string& text);
std::vector<uint8_t> bytesFrom(size_t size, unsigned seed);
