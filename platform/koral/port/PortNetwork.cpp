/*
 * Simulates port messaging in memory. The constructor publishes a driver whose open() creates a
 * port and hands out a table of static functions, which reach the one live network through
 * `current`. A send builds a complete message and puts it into the target's inbox, or returns it
 * to the sender; no dispatcher runs until the test calls pump(). The driver's calls are recorded
 * as they enter, refused ones included, so a test can compare what was asked with what came of it.
 */
#include "platform/koral/port/PortNetwork.h"
#include "oslib/port/VexDataBuffer.h"
#include "prom/driverapi/KoralDriverApi.h"

using namespace PortHeader;

// The functions in the call table carry no object, so they work on this one. A second network
// would take over from the first, and no driver call may come after the destructor has cleared it.
PortNetwork* PortNetwork::current;

namespace {

// A received buffer as the stand-in hands it over.
class StandInBuffer : public VexDataBuffer {
public:
    std::vector<unsigned char> message;
    Port* port = nullptr;
    StandInBuffer* next = nullptr;
    // Counted instead of acted on, so pump() can tell a buffer released once from one released
    // twice or not at all.
    int releases = 0;
};

// The cast holds because the buffers pump() hands out are all StandInBuffers.
StandInBuffer& standIn(VexDataBuffer* buffer) { return *static_cast<StandInBuffer*>(buffer); }

}  // namespace

unsigned char* VexDataBuffer::getMessage() { return standIn(this).message.data(); }
Port* VexDataBuffer::getPort() { return standIn(this).port; }
VexDataBuffer* VexDataBuffer::getNext() { return standIn(this).next; }
void VexDataBuffer::release() { ++standIn(this).releases; }

// Highest byte first: 2003 (0x7D3) is appended as 00 00 07 D3. The object must be a StandInPacker,
// as the cast relies on it.
void KoralCanonicalRepresentationPacker::putUnsigned(unsigned value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        static_cast<StandInPacker*>(this)->bytes.push_back(static_cast<unsigned char>(value >> shift));
}

void KoralCanonicalRepresentationPacker::putOctets(const unsigned char* octets, unsigned count) {
    auto& bytes = static_cast<StandInPacker*>(this)->bytes;
    bytes.insert(bytes.end(), octets, octets + count);
}

unsigned KoralCanonicalRepresentationUnpacker::getUnsigned() {
    unsigned char octets[4];
    getOctets(octets, 4);
    return unsigned(octets[0]) << 24 | unsigned(octets[1]) << 16 | unsigned(octets[2]) << 8 | octets[3];
}

// Reading past the end yields zeros and leaves the position at the end. With only 07 D3 left,
// getUnsigned() returns 0x07D30000 and does not fail.
void KoralCanonicalRepresentationUnpacker::getOctets(unsigned char* octets, unsigned count) {
    auto* self = static_cast<StandInUnpacker*>(this);
    for (unsigned i = 0; i < count; ++i)
        octets[i] = self->position < self->bytes.size() ? self->bytes[self->position++] : 0;
}

PortNetwork::PortNetwork() {
    current = this;
    // The order must follow the fields of KoralDevicePortCalls. Several entries share a signature,
    // destroy, disconnect and withdraw among them, so the compiler would not notice a swap.
    table = {destroy, connect, disconnect, publish, withdraw, sendSameNode, sendOtherNode, sendNamed};
    driver.driverName = "KoralDevicePortDriver";
    driver.open = open;
    Koral_driverPublish(&driver);
}

PortNetwork::~PortNetwork() {
    // The driver record is a member of this object; left in the PROM's list, it would dangle.
    // Walking the links themselves lets the first entry be removed like the others.
    for (KoralDriver** link = &Koral_getPromInterface()->deviceDrivers; *link; link = &(*link)->next)
        if (*link == &driver) {
            *link = driver.next;
            break;
        }
    current = nullptr;
}

// The reference points into the `calls` vector and holds only until the next record(). Callers use
// it to add a result or data; a result not set stays 0.
PortNetwork::Call& PortNetwork::record(const std::string& name, KoralPortHandle port, std::vector<uint32_t> words) {
    Call call;
    call.name = name;
    call.port = port;
    call.words = std::move(words);
    calls.push_back(std::move(call));
    return calls.back();
}

std::vector<PortNetwork::Call> PortNetwork::callsNamed(const std::string& name) const {
    std::vector<Call> found;
    for (const Call& call : calls)
        if (call.name == name)
            found.push_back(call);
    return found;
}

int PortNetwork::connectedFlag(KoralPortHandle port) const {
    auto it = ports.find(port);
    return it == ports.end() ? 0 : it->second->connected;
}

// A handle counts only together with its node: the right handle on another node is not found, so a
// connect to it is refused and a send to it comes back.
PortNetwork::PortState* PortNetwork::find(KoralPortHandle port, uint32_t onNode) {
    auto it = ports.find(port);
    return it != ports.end() && it->second->node == onNode ? it->second.get() : nullptr;
}

// Both ends of a range match: a name 5 to 9 takes instances 5 and 9. Where ranges overlap, the
// port with the lowest handle wins, as the map is walked in handle order.
PortNetwork::PortState* PortNetwork::findName(uint32_t type, uint32_t instance) {
    for (auto& [handle, port] : ports)
        for (const PortPublishRecord& name : port->names)
            if (name.type == type && name.lower <= instance && instance <= name.upper)
                return port.get();
    return nullptr;
}

int PortNetwork::open(unsigned, void* argument, KoralDriver::OpenCallback, void* callsAddress) {
    PortNetwork& self = *current;
    auto* args = static_cast<PortOpenRecord*>(argument);
    Call& call = self.record("open", 0, {args->zero, args->unused});
    // A refused open leaves the caller's record untouched and creates no port.
    if (self.refuseOpen)
        return call.result = -1;
    auto port = std::make_unique<PortState>();
    port->handle = self.nextHandle++;
    port->node = self.node;
    port->object = args->object;
    port->dispatcher = args->dispatcher;
    args->port = port->handle;
    args->node = port->node;
    // The caller keeps this pointer and sees later changes of the flag through it. The state lives
    // on the heap, so its address survives the move into the map below and ends with destroy().
    args->connected = &port->connected;
    call.port = port->handle;
    *static_cast<KoralDevicePortCalls**>(callsAddress) = &self.table;
    self.ports[port->handle] = std::move(port);
    return 0;
}

int PortNetwork::destroy(KoralPortHandle port) {
    PortNetwork& self = *current;
    Call& call = self.record("destroy", port);
    if (self.refuseDestroy || !self.ports.count(port))
        return call.result = -1;
    // Takes the port's names, its connected flag and its undelivered messages with it.
    self.ports.erase(port);
    return 0;
}

int PortNetwork::connect(PortConnectRecord* args) {
    PortNetwork& self = *current;
    Call& call = self.record("connect", args->port, {args->port, args->zero, args->peer, args->peerNode});
    auto port = self.ports.find(args->port);
    // The peer must exist on the named node at the time of the call; its own state is neither
    // checked nor changed, as only the calling port's flag is set.
    if (self.refuseConnect || port == self.ports.end() || !self.find(args->peer, args->peerNode))
        return call.result = -1;
    port->second->connected = self.connectLeavesFlagClear ? 0 : 1;
    return 0;
}

int PortNetwork::disconnect(KoralPortHandle port) {
    PortNetwork& self = *current;
    self.record("disconnect", port);
    // Shared with tests that drop a connection themselves; the recording is done here, so their
    // drops do not appear as disconnect calls.
    self.dropConnection(port);
    return 0;
}

void PortNetwork::dropConnection(KoralPortHandle port) {
    auto it = ports.find(port);
    if (it != ports.end())
        it->second->connected = 0;
}

int PortNetwork::publish(PortPublishRecord* args) {
    PortNetwork& self = *current;
    Call& call = self.record("publish", args->port, {args->port, args->type, args->lower, args->upper, args->zero});
    auto it = self.ports.find(args->port);
    if (it == self.ports.end())
        return call.result = -1;
    // Appends a copy, so a port may hold several names at once; withdraw() clears them all
    // together.
    it->second->names.push_back(*args);
    return 0;
}

int PortNetwork::withdraw(KoralPortHandle port) {
    PortNetwork& self = *current;
    Call& call = self.record("withdraw", port);
    auto it = self.ports.find(port);
    if (it == self.ports.end())
        return call.result = -1;
    it->second->names.clear();
    return 0;
}

int PortNetwork::sendSameNode(PortSendBlock* block) { return current->send("sameNode", block); }
int PortNetwork::sendOtherNode(PortSendBlock* block) { return current->send("otherNode", block); }
int PortNetwork::sendNamed(PortSendBlock* block) { return current->send("named", block); }

int PortNetwork::send(const char* name, PortSendBlock* block) {
    // The port recorded is the sender's, read from the header, since a send block is all the
    // caller passes.
    Call& call = record(name, handle(block->header, sourcePort));
    call.header.assign(block->header, block->header + size);
    call.sections = block->count;
    for (unsigned i = 0; i < block->count; ++i) {
        auto* bytes = static_cast<const unsigned char*>(block->sections[i].address);
        call.data.insert(call.data.end(), bytes, bytes + block->sections[i].length);
    }
    // The message carries the header its control word announces; the
    // transport routes by the send block's full header.
    unsigned headerLength = length(word(block->header, controlWord));
    std::vector<unsigned char> message(block->header, block->header + headerLength);
    message.insert(message.end(), call.data.begin(), call.data.end());
    // The length is rewritten to the bytes actually gathered: announced header plus all sections.
    setWord(message.data(), lengthWord, static_cast<uint32_t>(message.size()));
    PortState* target;
    if (std::string(name) == "named") {
        target = findName(word(block->header, nameType), word(block->header, nameInstance));
        // The sender knew only a name, so the message, not the caller's header, receives the
        // handle of the port found.
        if (target)
            setHandle(message.data(), destinationPort, target->handle);
    } else {
        target = find(handle(block->header, destinationPort), word(block->header, destinationNode));
    }
    if (target)
        target->inbox.push_back(std::move(message));
    else
        bounce(message);
    // A send succeeds even when nobody can receive it; the sender learns of that from the returned
    // message at a later pump().
    return 0;
}

// Returns an undeliverable message to its sender's port with 2003.
void PortNetwork::bounce(const std::vector<unsigned char>& message) {
    uint32_t control = word(message.data(), controlWord);
    if (control & codeMask)
        return;  // a returned message is never returned again
    std::vector<unsigned char> returned = message;
    // The code is stored as its distance from codeBase, in bits that were zero until now; being
    // nonzero, it also stops a second return.
    setWord(returned.data(), controlWord, control | (undeliverable - codeBase) << codeShift);
    setHandle(returned.data(), sourcePort, handle(message.data(), destinationPort));
    setHandle(returned.data(), destinationPort, handle(message.data(), sourcePort));
    // Looked up with the untouched original, because the port words of the copy are already
    // swapped. If the sender is gone, the message is dropped.
    PortState* sender = find(handle(message.data(), sourcePort), word(message.data(), sourceNode));
    if (sender)
        sender->inbox.push_back(std::move(returned));
}

// Queues the bytes unchecked and unrecorded, so a test can present any header; an unknown port is
// ignored.
void PortNetwork::inject(KoralPortHandle port, const std::vector<unsigned char>& message) {
    auto it = ports.find(port);
    if (it != ports.end())
        it->second->inbox.push_back(message);
}

int PortNetwork::pump(int rounds) {
    int handed = 0;
    for (int round = 0; round < rounds; ++round) {
        // The handles are collected first, because a dispatcher may send, open or destroy ports
        // while it runs. A message sent to a port already served waits for the next round, and
        // `rounds` ends an exchange that would never stop.
        std::vector<KoralPortHandle> waiting;
        for (auto& [handle, port] : ports)
            if (!port->inbox.empty())
                waiting.push_back(handle);
        if (waiting.empty())
            break;
        for (KoralPortHandle handle : waiting) {
            // A dispatcher called earlier in this round may have destroyed the port.
            auto it = ports.find(handle);
            if (it == ports.end())
                continue;
            PortState& port = *it->second;
            std::vector<std::unique_ptr<StandInBuffer>> buffers;
            while (!port.inbox.empty()) {
                auto buffer = std::make_unique<StandInBuffer>();
                buffer->message = std::move(port.inbox.front());
                // Pads a short message with zeros to a full header, so reading any header field
                // stays within the buffer; the length word is not changed.
                buffer->message.resize(std::max<size_t>(buffer->message.size(), size));
                buffer->port = port.object;
                port.inbox.pop_front();
                if (!buffers.empty())
                    buffers.back()->next = buffer.get();
                buffers.push_back(std::move(buffer));
            }
            VexDataBuffer* chain = buffers.front().get();
            auto dispatcher = port.dispatcher;
            // Everything queued goes over as one chain. The dispatcher takes it by clearing the
            // pointer, and `port` is not used afterwards, as the call may destroy it.
            dispatcher(&chain);
            if (chain)
                ++chainsNotTaken;
            // The buffers are freed at the end of this pass, so only releases made before the
            // dispatcher returned are counted. One released twice adds one to each of the two
            // counters.
            for (auto& buffer : buffers) {
                ++handed;
                buffersReleased += buffer->releases ? 1 : 0;
                releasedTwice += buffer->releases > 1 ? 1 : 0;
            }
            buffersHandedOver += static_cast<int>(buffers.size());
        }
    }
    return handed;
}
