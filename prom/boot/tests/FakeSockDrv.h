// A board for the TFTP clients in the host32 build: a fake "sockDrv" whose
// datagrams the test reads and writes, on the clocked kernel.
#pragma once
#include <deque>
#include <stdint.h>
#include <string>
#include <vector>
#include "prom/boot/tests/ClockedKernel.h"
#include "prom/driverapi/DriverSocket.h"

struct Datagram {
    std::vector<uint8_t> bytes;
    uint32_t address;  // as the socket address record holds it (network order)
    uint16_t port;     // host order
    std::string addressText() const;
};

class FakeSockDrv : public ClockedKernel {
public:
    FakeSockDrv();
    ~FakeSockDrv() override;

    // A datagram from `address`:`port` to the socket, signalled as readable;
    // throws std::logic_error when the socket is not open.
    void deliver(int socket, const std::vector<uint8_t>& bytes, const char* address, uint16_t port);
    // Sent datagrams since the last take.
    std::vector<Datagram> take();
    size_t count(const std::string& text) const;

    void putAddress(const std::string& key, const char* dotted);
    void putText(const std::string& key, const std::string& text);

    std::vector<Datagram> sent;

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
