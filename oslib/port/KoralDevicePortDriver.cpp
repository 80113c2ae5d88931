/*
 * Runs message ports inside a driver through a table of kernel calls. Opening a port hands over
 * Port::dispatcher, which takes chains of received buffers; dispatch sorts each message by kind
 * and return code into a handler or sends it back. Outgoing messages share the header in
 * sendBlockM, whose source fields are filled once at opening. Connecting stores the peer in that
 * same header, where the connected send uses it and dispatch compares senders with it.
 */
#include "oslib/port/KoralDevicePortDriver.h"
#include "prom/driverapi/Assert.h"
#include "prom/driverapi/KoralDriverApi.h"

using namespace PortHeader;

namespace {

// A failed check stops the system with the expression's text.
#define PORT_CHECK(condition, text) \
    ((condition) ? true : (_assert_Koral(text, "KORAL_MI_IDENTITY", "KORAL_MI_VERSION", __FILE__, __LINE__), false))

// A received message's data, or false when its total length is below its
// header length (such a message is neither delivered nor returned).
bool dataOf(const unsigned char* message, const unsigned char** data, unsigned* length) {
    unsigned headerLength = PortHeader::length(word(message, controlWord));
    unsigned total = totalLength(message);
    // Tested before the subtraction, which would otherwise wrap to a huge length. A total equal to
    // the header length is a valid message with no data.
    if (total < headerLength)
        return false;
    *data = message + headerLength;
    *length = total - headerLength;
    return true;
}

void clearBytes(unsigned char* bytes, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        bytes[i] = 0;
}

}  // namespace

// KoralDeviceName and KoralDevicePortRef

KoralDeviceName::KoralDeviceName(KoralCanonicalRepresentationUnpacker& unpacker) {
    // The order type, lower, upper must match the packing operator below.
    typeM = unpacker.getUnsigned();
    lowerM = unpacker.getUnsigned();
    upperM = unpacker.getUnsigned();
}

uint32_t KoralDeviceName::instance() const {
    // A name covers a range of instances and has a single one only when both ends agree: 5 to 5
    // gives 5, while 5 to 9 fails the check.
    PORT_CHECK(lowerM == upperM, "lowerM == upperM");
    return lowerM;
}

int KoralDeviceName::published(unsigned) const {
    PORT_CHECK(false, "!\"KoralDeviceName::published(1) not allowed in driver mode\"");
    return 0;
}

KoralCanonicalRepresentationPacker& operator<<(KoralCanonicalRepresentationPacker& packer,
                                               const KoralDeviceName& name) {
    packer.putUnsigned(name.type());
    packer.putUnsigned(name.lower());
    packer.putUnsigned(name.upper());
    return packer;
}

KoralDevicePortRef::KoralDevicePortRef(KoralCanonicalRepresentationUnpacker& unpacker) : portM(0) {
    // The handle is passed as its bytes in memory and the node as a number, in the same order as
    // the packing operator writes them.
    unpacker.getOctets(reinterpret_cast<unsigned char*>(&portM), sizeof portM);
    nodeM = unpacker.getUnsigned();
}

KoralCanonicalRepresentationPacker& operator<<(KoralCanonicalRepresentationPacker& packer,
                                               const KoralDevicePortRef& ref) {
    KoralPortHandle port = ref.port();
    packer.putOctets(reinterpret_cast<const unsigned char*>(&port), sizeof port);
    packer.putUnsigned(ref.node());
    return packer;
}

// Port

void Port::dispatcher(VexDataBuffer** chain) {
    VexDataBuffer* buffer = *chain;
    *chain = nullptr;
    while (buffer) {
        // Read before the release, after which the buffer must not be touched. For the same reason
        // the data pointer given to receive is good only during that call, and a handler must copy
        // what it wants to keep.
        VexDataBuffer* next = buffer->getNext();
        dispatch(buffer);
        buffer->release();
        buffer = next;
    }
}

void Port::dispatch(VexDataBuffer* buffer) {
    const unsigned char* message = buffer->getMessage();
    auto* port = static_cast<KoralDevicePort*>(buffer->getPort());
    const unsigned char* data;
    unsigned length;
    if (!dataOf(message, &data, &length))
        return;
    // The kind sits in the lowest bits with the return code above it, so any non-zero code makes
    // low greater than kindMask.
    uint32_t low = word(message, controlWord) & 0xFF;
    uint32_t kind = low & kindMask;
    KoralDevicePortRef sender(handle(message, sourcePort), word(message, sourceNode));

    if (low > kindMask) {  // a returned message
        auto code = static_cast<Information>(codeBase + (low >> codeShift));
        if (isConnectedKind(kind) && port->connected()) {
            // Disconnecting comes before the handler because connect refuses a port that is still
            // connected, and an override of handleAbortion may want to connect again.
            port->disconnect();
            port->handleAbortion(code);
        } else if (kind <= referenceKind && !port->connected()) {
            port->handleRejection(code);
        }
        // Returned messages end here even when no handler matched the port's state; they are not
        // answered.
        return;
    }
    if (isConnectedKind(kind)) {
        // The first connected sender of an unconnected port becomes its
        // peer; a transport that refuses, or leaves the flag clear, gets the
        // message back.
        if (!port->connected() && (port->attach(sender) != 0 || !port->connected())) {
            port->returnMessage(message, notTaken);
            return;
        }
        // The peer is read back from the send header, where attach stored it. For the message that
        // has just made the connection the comparison therefore holds, while a different sender
        // gets its message back.
        KoralDevicePortRef peer(handle(port->sendBlockM.header, destinationPort),
                                word(port->sendBlockM.header, destinationNode));
        if (sender == peer)
            port->receive(data, length);
        else
            port->returnMessage(message, notTaken);
        return;
    }
    // These kinds need an unconnected port, and receive gets the sender so that it can answer by
    // reference. A message of any remaining kind is dropped.
    if (kind == namedKind || kind == referenceKind) {
        if (port->connected())
            port->returnMessage(message, notTaken);
        else
            port->receive(data, length, sender);
    }
}

void Port::returnMessage(const unsigned char* message, Information code) const {
    uint32_t control = word(message, controlWord);
    // A message that already carries a return code is not returned again, so two ports cannot
    // bounce it between them without end.
    if (control & codeMask)
        return;
    MessageSection section;
    const unsigned char* data;
    if (!dataOf(message, &data, &section.length))
        return;
    // The reply points straight into the received buffer, which must therefore stay until the send
    // call returns; dispatcher releases it after that.
    section.address = data;

    PortSendBlock reply;
    reply.sections = &section;
    reply.count = 1;
    clearBytes(reply.header, sizeof reply.header);
    // The code is stored relative to codeBase, so codeBase + 2 goes in as 2 and dispatch adds
    // codeBase back. A plain OR is enough because the code bits were found to be zero above.
    uint32_t replyControl = control | ((uint32_t(code) - codeBase) << codeShift & codeMask);
    uint32_t kind = control & kindMask;
    setWord(reply.header, controlWord, replyControl);
    setWord(reply.header, sourceNode, myNode());
    // The two ports change places, so the reply reaches the original sender and appears to come
    // from the port it addressed.
    setHandle(reply.header, sourcePort, handle(message, destinationPort));
    setHandle(reply.header, destinationPort, handle(message, sourcePort));
    if (kind == namedKind) {
        setWord(reply.header, nameType, word(message, nameType));
        setWord(reply.header, nameInstance, word(message, nameInstance));
    }
    // Where the original sender's node is found depends on the message: nameSourceNode for named
    // and reference kinds, otherwise extendedSourceNode if the extended bit is set, else
    // sourceNode.
    uint32_t to;
    if (kind == namedKind || kind == referenceKind) {
        setWord(reply.header, nameSourceNode, myNode());
        to = word(message, nameSourceNode);
    } else {
        to = word(message, (control & extendedBit) ? extendedSourceNode : sourceNode);
    }
    setWord(reply.header, destinationNode, to);
    if (replyControl & extendedBit)
        setWord(reply.header, extendedSourceNode, myNode());
    (to == myNode() ? kernelCallsM->sendSameNode : kernelCallsM->sendOtherNode)(&reply);
}

int Port::publish(uint32_t type, uint32_t lower, uint32_t upper) {
    PortPublishRecord args = {myPort(), type, lower, upper, 0};
    return kernelCallsM->publish(&args);
}

int Port::withdraw() { return kernelCallsM->withdraw(myPort()); }

// KoralDevicePort

KoralDevicePort::KoralDevicePort() {
    sendBlockM.sections = nullptr;
    sendBlockM.count = 0;
    clearBytes(sendBlockM.header, sizeof sendBlockM.header);
    kernelCallsM = nullptr;
    connectedM = nullptr;
    sendCallM = nullptr;
    portM = this;
    // The members above are set first, since either failed check below leaves the constructor
    // early.
    KoralDriver* portDriver = Koral_driverLookup("KoralDevicePortDriver");
    if (!PORT_CHECK(portDriver, "portDriver"))
        return;
    PortOpenRecord args = {0, 0, portM, &Port::dispatcher, 0, 0, nullptr};
    if (!PORT_CHECK(!portDriver->open(0, &args, 0, &kernelCallsM), "!portDriver->open(0,&args,0,&kernelCallsM)"))
        return;
    // The open call has filled in the port, the node and the connected flag of args. The source
    // fields written here serve all later sends.
    setHandle(sendBlockM.header, sourcePort, args.port);
    setWord(sendBlockM.header, sourceNode, args.node);
    setWord(sendBlockM.header, nameSourceNode, args.node);
    // The code here does not write the flag; it relies on the kernel's connect and disconnect
    // calls to change it.
    connectedM = args.connected;
}

// Declared noexcept(false) so that an exception raised by a failed check can leave the destructor
// instead of ending in std::terminate.
KoralDevicePort::~KoralDevicePort() noexcept(false) {
    PORT_CHECK(!kernelCallsM->destroy(myPort()), "!kernelCallsM->destroy(myPort())");
}

PortSendCall KoralDevicePort::sendCallFor(uint32_t node) const {
    return node == myNode() ? kernelCallsM->sendSameNode : kernelCallsM->sendOtherNode;
}

int KoralDevicePort::attach(const KoralDevicePortRef& ref) {
    PortConnectRecord args = {myPort(), 0, ref.port(), ref.node()};
    // The kernel is asked first, so a refusal leaves the send header and sendCallM as they were.
    int result = kernelCallsM->connect(&args);
    if (result != 0)
        return result;
    sendCallM = sendCallFor(ref.node());
    // Clears the kind left by an earlier named or reference send, because the connected send does
    // not write the control word.
    setWord(sendBlockM.header, controlWord, 0);
    setHandle(sendBlockM.header, destinationPort, ref.port());
    setWord(sendBlockM.header, destinationNode, ref.node());
    return 0;
}

void KoralDevicePort::connect(const KoralDevicePortRef& ref) {
    if (!PORT_CHECK(!connected(), "!connected()"))
        return;
    // PORT_CHECK evaluates its condition exactly once, so the connection is made inside the check.
    PORT_CHECK(attach(ref) == 0, "!kernelCallsM->connect(&args)");
}

int KoralDevicePort::disconnect() { return kernelCallsM->disconnect(myPort()); }

void KoralDevicePort::setSections(const MessageSection* sections, unsigned count) {
    // Just the pointer is kept, so the caller's section array must live until the send call has
    // returned.
    sendBlockM.sections = sections;
    sendBlockM.count = count;
}

int KoralDevicePort::send(const MessageSection* sections, unsigned count, const KoralDeviceName& name) {
    // A named send would overwrite the control word that attach prepared for the connection. If
    // the check's handler returns, the caller gets -1 and the header is unchanged.
    if (!PORT_CHECK(!connected(), "!connected()"))
        return -1;
    uint32_t instance = name.instance();
    setWord(sendBlockM.header, nameType, name.type());
    setWord(sendBlockM.header, nameInstance, instance);
    setWord(sendBlockM.header, controlWord, namedKind);
    setSections(sections, count);
    return kernelCallsM->sendNamed(&sendBlockM);
}

int KoralDevicePort::send(const MessageSection* sections, unsigned count, const KoralDevicePortRef& ref) {
    // The destination fields written below hold the peer while the port is connected, so sending
    // by reference then would replace the peer that dispatch compares with.
    if (!PORT_CHECK(!connected(), "!connected()"))
        return -1;
    setWord(sendBlockM.header, controlWord, referenceKind);
    setHandle(sendBlockM.header, destinationPort, ref.port());
    setWord(sendBlockM.header, destinationNode, ref.node());
    setSections(sections, count);
    return sendCallFor(ref.node())(&sendBlockM);
}

int KoralDevicePort::send(const MessageSection* sections, unsigned count) {
    if (!PORT_CHECK(connected(), "connected()"))
        return -1;
    setSections(sections, count);
    // The header is complete since attach, which also chose between the same-node and other-node
    // call.
    return sendCallM(&sendBlockM);
}

// The argument is ignored and the control word goes to zero; named and reference sends write their
// own kind over it.
void KoralDevicePort::importance(Importance) { setWord(sendBlockM.header, controlWord, 0); }

// This default prints a notice and drops the message; dispatch does not return it, so the sender
// learns nothing.
void KoralDevicePort::receive(const unsigned char*, unsigned, const KoralDevicePortRef&) {
    Koral_driverPrintf("IPC: Received named message in non-specialized driver port,\n"
                       "please specialize KoralDevicePort::receive(3)");
}

void KoralDevicePort::handleRejection(Information code) {
    Koral_driverPrintf("IPC: Received rejected named message in non-specialized driver port..,error code %i\n",
                       static_cast<int>(code));
}

void KoralDevicePort::receive(const unsigned char*, unsigned) {
    Koral_driverPrintf("IPC: Received connected Message in non-specialized driver port,\n"
                       "please specialize KoralDevicePort::receive(2)");
}

// By the time this runs, dispatch has already called disconnect, so the default has nothing to
// undo.
void KoralDevicePort::handleAbortion(Information) {
    Koral_driverPrintf("IPC: Connection aborted in driver,\n"
                       "please specialize method KoralDevicePort::handleAbortion");
}
