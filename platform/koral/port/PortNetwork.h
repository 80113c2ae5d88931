// The operating system's port messaging, as host32 tests stand it in: the
// driver "KoralDevicePortDriver" over simulated nodes. Ports opened while
// `node` holds a value live on that node; sends queue messages, and pump()
// hands each port its messages as VexDataBuffer chains through the port's
// dispatcher. A message that cannot be delivered goes back to its sender with
// 2003. Every call, send block and release is recorded; knobs make the
// transport refuse or misbehave.
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <stdint.h>
#include <string>
#include <vector>
#include "oslib/port/KoralCanonicalRepresentation.h"
#include "oslib/port/PortTransport.h"
#include "prom/driverapi/KoralDriver.h"

class PortNetwork {
public:
    static constexpr unsigned undeliverable = 2003;

    // Publishes the driver; a TestKernel must be bound.
    PortNetwork();
    ~PortNetwork();

    struct Call {
        std::string name;  // open, destroy, connect, disconnect, publish, withdraw, sameNode, otherNode, named
        KoralPortHandle port = 0;
        std::vector<uint32_t> words;        // the record handed over
        std::vector<unsigned char> header;  // a send block's 52 header bytes
        unsigned sections = 0;
        std::vector<unsigned char> data;  // the sections, one after the other
        int result = 0;
    };

    // Delivers queued messages until none is left (at most `rounds` rounds);
    // the number of buffers handed over.
    int pump(int rounds = 100);
    // Queues a message as it would arrive at the port.
    void inject(KoralPortHandle port, const std::vector<unsigned char>& message);
    // Drops a port's connection as the operating system would.
    void dropConnection(KoralPortHandle port);
    bool exists(KoralPortHandle port) const { return ports.count(port) != 0; }
    int connectedFlag(KoralPortHandle port) const;
    std::vector<Call> callsNamed(const std::string& name) const;

    uint32_t node = 1;  // the node of the next port opened
    bool refuseOpen = false;
    bool refuseConnect = false;
    bool refuseDestroy = false;
    bool connectLeavesFlagClear = false;  // connect agrees but the flag stays 0

    std::vector<Call> calls;
    int buffersHandedOver = 0;
    int buffersReleased = 0;
    int releasedTwice = 0;
    int chainsNotTaken = 0;  // dispatcher calls that left the chain pointer set

    static PortNetwork* current;

private:
    struct PortState {
        KoralPortHandle handle;
        uint32_t node;
        Port* object;
        void (*dispatcher)(VexDataBuffer**);
        int connected = 0;
        std::vector<PortPublishRecord> names;
        std::deque<std::vector<unsigned char>> inbox;
    };

    static int open(unsigned mode, void* argument, KoralDriver::OpenCallback, void* callsAddress);
    static int destroy(KoralPortHandle port);
    static int connect(PortConnectRecord* args);
    static int disconnect(KoralPortHandle port);
    static int publish(PortPublishRecord* args);
    static int withdraw(KoralPortHandle port);
    static int sendSameNode(PortSendBlock* block);
    static int sendOtherNode(PortSendBlock* block);
    static int sendNamed(PortSendBlock* block);

    int send(const char* name, PortSendBlock* block);
    Call& record(const std::string& name, KoralPortHandle port, std::vector<uint32_t> words = {});
    PortState* find(KoralPortHandle port, uint32_t onNode);
    PortState* findName(uint32_t type, uint32_t instance);
    void bounce(const std::vector<unsigned char>& message);

    KoralDriver driver{};
    KoralDevicePortCalls table{};
    std::map<KoralPortHandle, std::unique_ptr<PortState>> ports;
    KoralPortHandle nextHandle = 0xA1B2C301;
};

// The canonical packer and unpacker as the stand-in encodes them: each
// unsigned as 4 big-endian bytes, octets as they are.
class StandInPacker : public KoralCanonicalRepresentationPacker {
public:
    std::vector<unsigned char> bytes;
};

class StandInUnpacker : public KoralCanonicalRepresentationUnpacker {
public:
    explicit StandInUnpacker(std::vector<unsigned char> packed) : bytes(std::move(packed)) {}
    std::vector<unsigned char> bytes;
    size_t position = 0;
};
