// A message port of the operating system's inter-process communication for
// KORAL-side drivers. A driver derives from KoralDevicePort, publishes the
// port under a name, sends by name, by reference or over a connection, and
// overrides the virtual operations through which messages, rejections and
// connection aborts arrive. The transport is the driver
// "KoralDevicePortDriver", found by name; misuse and transport failures stop
// the system through _assert_Koral.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "oslib/port/KoralCanonicalRepresentation.h"
#include "oslib/port/PortTransport.h"
#include "oslib/port/VexDataBuffer.h"

// A published name: a type and a range of instances.
class KoralDeviceName {
public:
    KoralDeviceName() : typeM(0), lowerM(0), upperM(0) {}
    KoralDeviceName(uint32_t type, uint32_t lower, uint32_t upper) : typeM(type), lowerM(lower), upperM(upper) {}
    KoralDeviceName(uint32_t type, uint32_t instance) : typeM(type), lowerM(instance), upperM(instance) {}
    explicit KoralDeviceName(KoralCanonicalRepresentationUnpacker& unpacker);

    uint32_t type() const { return typeM; }
    uint32_t lower() const { return lowerM; }
    uint32_t upper() const { return upperM; }
    // The single instance; a range stops the system.
    uint32_t instance() const;
    // Not available to drivers: always stops the system.
    int published(unsigned) const;

    bool operator==(const KoralDeviceName& other) const {
        return typeM == other.typeM && lowerM == other.lowerM && upperM == other.upperM;
    }
    bool operator!=(const KoralDeviceName& other) const { return !(*this == other); }

    uint32_t typeM;
    uint32_t lowerM;
    uint32_t upperM;
};

KoralCanonicalRepresentationPacker& operator<<(KoralCanonicalRepresentationPacker& packer,
                                               const KoralDeviceName& name);

// A port: its handle (4 opaque bytes) and its node.
class KoralDevicePortRef {
public:
    KoralDevicePortRef() : portM(0), nodeM(0) {}
    KoralDevicePortRef(KoralPortHandle port, uint32_t node) : portM(port), nodeM(node) {}
    explicit KoralDevicePortRef(KoralCanonicalRepresentationUnpacker& unpacker);

    KoralPortHandle port() const { return portM; }
    uint32_t node() const { return nodeM; }
    bool operator==(const KoralDevicePortRef& other) const { return portM == other.portM && nodeM == other.nodeM; }
    bool operator!=(const KoralDevicePortRef& other) const { return !(*this == other); }

    KoralPortHandle portM;
    uint32_t nodeM;
};

KoralCanonicalRepresentationPacker& operator<<(KoralCanonicalRepresentationPacker& packer,
                                               const KoralDevicePortRef& ref);

// The send block and the transport binding of a port. The transport gets the
// address of this part (behind the port's virtual table pointer) and reads
// the send block through its send calls.
class Port {
public:
    typedef PortMessageSection MessageSection;
    // A returned message's code: 2000 + bits 5-7 of its control word.
    enum Information {
        firstInformation = 2000,
        notTaken = 2002,  // the port returns what it cannot take with this
        lastInformation = 2007,
    };

    // Takes the chain the transport hands over (its pointer becomes 0),
    // handles each buffer and releases it.
    static void dispatcher(VexDataBuffer** chain);
    // Handles one received buffer.
    static void dispatch(VexDataBuffer* buffer);
    // Sends a received message back to its sender with the code; a returned
    // message is never returned again.
    void returnMessage(const unsigned char* message, Information code) const;

    int publish(uint32_t type, uint32_t lower, uint32_t upper);
    int withdraw();

    KoralPortHandle myPort() const { return PortHeader::handle(sendBlockM.header, PortHeader::sourcePort); }
    uint32_t myNode() const { return PortHeader::word(sendBlockM.header, PortHeader::sourceNode); }

    PortSendBlock sendBlockM;
    KoralDevicePortCalls* kernelCallsM;
    int* connectedM;
    Port* portM;  // the port object to deliver to
    PortSendCall sendCallM;  // the send call of the connection
};

#if defined(__i386__)
static_assert(offsetof(Port, sendBlockM) == 0 && offsetof(Port, kernelCallsM) == 60 &&
                  offsetof(Port, connectedM) == 64 && offsetof(Port, portM) == 68 && offsetof(Port, sendCallM) == 72 &&
                  sizeof(Port) == 76,
              "Port: send block, call table, flag pointer, port, send call");
static_assert(sizeof(KoralDeviceName) == 12 && offsetof(KoralDeviceName, upperM) == 8, "name: three words");
static_assert(sizeof(KoralDevicePortRef) == 8 && offsetof(KoralDevicePortRef, nodeM) == 4,
              "reference: handle and node");
#endif

class KoralDevicePort : public Port {
public:
    enum Importance { normalImportance, highImportance };

    KoralDevicePort();
    // The transport destroys the port; a refusal stops the system.
    virtual ~KoralDevicePort() noexcept(false);

    void connect(const KoralDevicePortRef& ref);
    int disconnect();
    int connected() const { return *connectedM; }
    KoralDevicePortRef ownIdentity() const { return KoralDevicePortRef(myPort(), myNode()); }

    int send(const MessageSection* sections, unsigned count, const KoralDeviceName& name);
    int send(const MessageSection* sections, unsigned count, const KoralDevicePortRef& ref);
    int send(const MessageSection* sections, unsigned count);

    int publish(const KoralDeviceName& name) { return Port::publish(name.type(), name.lower(), name.upper()); }
    int withdraw() { return Port::withdraw(); }
    // Clears the control word of the next message; the argument changes nothing.
    void importance(Importance);

    virtual void receive(const unsigned char* data, unsigned length, const KoralDevicePortRef& sender);
    virtual void handleRejection(Information code);
    virtual void receive(const unsigned char* data, unsigned length);
    virtual void handleAbortion(Information code);

private:
    friend class Port;
    // Connects to the peer (the transport's result) and, when it agrees,
    // points the send block at it.
    int attach(const KoralDevicePortRef& ref);
    PortSendCall sendCallFor(uint32_t node) const;
    void setSections(const MessageSection* sections, unsigned count);
};
