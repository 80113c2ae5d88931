/*
 * Carries boot frames over UDP sockets, with one table entry per usable interface. connect builds
 * the table and opens a data and a connect socket for each entry; the connect socket announces the
 * board until disconnect, and the answer read by setupHandler opens the group socket. eventHandler
 * hands incoming frames to the shell and remembers their sender, which is where send directs its
 * frames. Frames the data socket refuses wait in one queue shared by the interfaces. All state is
 * static, so there is one connection at a time, and handlers recheck the table before using it.
 */
#include "mcboot/transport/udp/TransmitAccess.h"
#include <string.h>
#include "mcboot/codec/VexMulticastFrame.h"
#include "mcboot/codec/WllaQuillonUdpMessage.h"
#include "mcboot/transport/udp/MultiCastBootUdpDriver.h"
#include "net/linux/include/sockio.h"
#include "prom/driverapi/DottedAddress.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/Format.h"

using Access = TransmitAccess;
using Shell = MultiCastBootUdpDriver;
using Driver = MultiCastBootProtocolDriver;

const TransportTexts Access::texts = {
    "MultiCastBootUdpDriver",
    "ownerId may not be zero for MultiCastBootUdpDriver.\n",
    "Only one user at a time of MultiCastBootUdpDriver is allowed.\n",
    "Wrong instanceId when trying to close MultiCastBootUdpDriver.\n",
};

int Access::numberOfInt;
Access::InterfaceTableEntry* Access::interfaceTable;
int Access::frameSent;
int Access::ppBlocked;
Access::HeldFrame Access::held[Access::maxHeld];
uint32_t Access::mcGroup;
int Access::mcPortJoined = -1;
unsigned Access::connection;

namespace {
constexpr int ipv4 = 2, datagram = 2;
constexpr int solSocket = 1, soReuseAddr = 4, ipLevel = 0;
// The sendto result that means "not ready": the frame is kept for a write event. Other negative
// results count as failures.
constexpr int wouldBlock = -6;
constexpr int readEvent = 1, writeEvent = 2;
constexpr int listBytes = 512;
constexpr int stringIdSize = 32;
constexpr int establishOpcode = 14, establishAckOpcode = 15;
constexpr int connectMessageSize = 64;
const char processorKey[] = "Processor_num";

// Swaps the two low bytes: 5011 is 0x1393 and becomes 0x9313. The same call converts in either
// direction.
uint16_t swap16(int port) { return static_cast<uint16_t>((port & 0xFF) << 8 | (port >> 8 & 0xFF)); }

// Takes the address in network order and the port in host order; only the port is swapped here.
KoralSockAddr socketAddress(uint32_t address, int port) {
    KoralSockAddr a{};
    a.family = ipv4;
    a.port = swap16(port);
    a.address = address;
    return a;
}

// The socket layer hands back one pointer per handler, so the interface index itself travels as
// the pointer value and is never dereferenced.
void* argumentOf(int interface) { return reinterpret_cast<void*>(static_cast<intptr_t>(interface)); }
int interfaceOf(void* argument) { return static_cast<int>(reinterpret_cast<intptr_t>(argument)); }

// The repeat signal's argument: the interface and the connection it belongs to.
void* repeatArgument(int interface, unsigned connection) {
    // Five bits hold the interface, enough for maxInterfaces (16), and 24 bits hold the
    // connection. Connection 3 on interface 2 gives 3 * 32 + 2 = 98; quillonSignal gets back 98 &
    // 31 = 2 and 98 >> 5 = 3.
    return reinterpret_cast<void*>(static_cast<uintptr_t>((connection & 0xFFFFFF) << 5 | (interface & 0x1F)));
}

const uint8_t* bytesOf(const uint32_t& address) { return reinterpret_cast<const uint8_t*>(&address); }

void putDecimal(const char* key, int value) {
    // Twelve characters fit the longest int, "-2147483648", and its terminator.
    char text[12];
    formatStringArgs(text, sizeof text, "%d", value);
    Koral_driverPromDb_putStr(key, text);
}

void socketError(int result, int line) {
    Koral_driverPrintf("Error returned from socket ioctl call. Return value: %d Source line: %d\n", result, line);
}

void closeSocket(int& s) {
    if (s == Access::noSocket)
        return;
    int result = KoralDriverSocket_close(s);
    if (result < 0)
        Koral_driverPrintf("Error returned from socket close call. Return value: %d Source line: %d\n", result,
                           __LINE__);
    // Cleared even when the close failed, so a second call on the same field does nothing.
    s = Access::noSocket;
}
}  // namespace

// False before connect and after disconnect, which lets late socket events, timers and signals
// drop out without touching a released table.
bool Access::usable(int interface) { return interfaceTable && interface >= 0 && interface < numberOfInt; }

int Access::connect(int& noOfInterfaces) {
    frameSent = 0;
    releaseHeld();
    // A new number makes repeat signals of an earlier connection fail the comparison in
    // quillonSignal.
    ++connection;
    mcPortJoined = -1;
    int list = KoralDriverSocket_socket(ipv4, datagram, 0);
    if (list < 0) {
        Koral_driverPrintf("Error returned from socket create call.\n");
        return -1;
    }
    char buffer[listBytes];
    memset(buffer, 0, sizeof buffer);
    ifconf conf{};
    conf.ifc_len = sizeof buffer;
    conf.ifc_ifcu.ifcu_buf = buffer;
    int result = KoralDriverSocket_ioctl(list, SIOCGIFCONF, &conf);
    if (result < 0) {
        socketError(result, __LINE__);
        closeSocket(list);
        return -1;
    }
    int entries = conf.ifc_len / static_cast<int>(sizeof(ifreq));
    // The length comes back from the ioctl: a negative one counts as no entries, and one beyond
    // the buffer is cut to what the buffer holds.
    if (entries > listBytes / static_cast<int>(sizeof(ifreq)) || entries < 0)
        entries = conf.ifc_len < 0 ? 0 : listBytes / static_cast<int>(sizeof(ifreq));
    auto* requests = reinterpret_cast<ifreq*>(buffer);
    uint32_t addresses[maxInterfaces];
    int usableCount = 0;
    for (int i = 0; i < entries; ++i) {
        // The flags request works on a copy, because its answer overwrites the union that also
        // holds the address read below.
        ifreq request = requests[i];
        result = KoralDriverSocket_ioctl(list, SIOCGIFFLAGS, &request);
        if (result < 0) {
            socketError(result, __LINE__);
            closeSocket(list);
            return -1;
        }
        uint16_t flags = request.ifr_ifru.ifru_flags;
        bool wanted = !(flags & IFF_LOOPBACK) && (flags & (IFF_UP | IFF_MULTICAST));
        // Usable interfaces beyond maxInterfaces are skipped, which also keeps the index within
        // the repeat argument's five bits.
        if (wanted && usableCount < maxInterfaces) {
            KoralSockAddr a;
            memcpy(&a, &requests[i].ifr_ifru.ifru_addr, sizeof a);
            addresses[usableCount++] = a.address;
        }
    }
    if (usableCount) {
        interfaceTable = new InterfaceTableEntry[usableCount];
        if (!interfaceTable) {
            closeSocket(list);
            return -1;
        }
    }
    // Set before the sockets are opened, because usable() and the cleanup in disconnect both
    // depend on numberOfInt. Without a usable interface connect still returns 0, with a count of
    // 0.
    noOfInterfaces = numberOfInt = usableCount;
    // All entries are prepared before the first one is opened: if interface 0 fails, disconnect
    // also walks the later entries and must find noSocket there, not a zero that looks like a
    // descriptor. The zeroed destAddr means that no sender is known yet.
    for (int k = 0; k < usableCount; ++k) {
        InterfaceTableEntry& e = interfaceTable[k];
        memset(&e, 0, sizeof e);
        e.sd = e.pmpsd = e.hbsd = noSocket;
        e.frameSize = frameSizeOfInterface;
    }
    for (int k = 0; k < usableCount; ++k)
        if (openInterface(k, addresses[k]) < 0) {
            // Nothing stays behind a failed connect: timers, sockets, table.
            disconnect(0);
            noOfInterfaces = 0;
            closeSocket(list);
            return -1;
        }
    closeSocket(list);
    return 0;
}

// Opens both sockets of entry k and sends the first Establish. On failure it returns -1 and leaves
// what it opened in the table, where connect's call of disconnect closes it.
int Access::openInterface(int k, uint32_t address) {
    InterfaceTableEntry& e = interfaceTable[k];
    e.adress = address;
    e.sd = KoralDriverSocket_socket(ipv4, datagram, 0);
    if (e.sd < 0) {
        Koral_driverPrintf("Error returned from socket create call. Return value: %d Source line: %d\n", e.sd,
                           __LINE__);
        e.sd = noSocket;
        return -1;
    }
    int port = firstDataPort;
    // Tries the ports in turn: with 5012 and 5013 taken, sockPort becomes 5014. When all 256 fail,
    // port ends at 5268, which the check after the loop recognises.
    for (; port < firstDataPort + dataPorts; ++port) {
        KoralSockAddr a = socketAddress(address, port);
        if (KoralDriverSocket_bind(e.sd, &a, sizeof a) >= 0)
            break;
    }
    if (port == firstDataPort + dataPorts) {
        Koral_driverPrintf("Could not bind a data socket from port %d. Source line: %d\n", firstDataPort, __LINE__);
        return -1;
    }
    e.sockPort = port;
    KoralDriverSocket_eventNotify(e.sd, readEvent | writeEvent, eventHandler, argumentOf(k));

    e.hbsd = KoralDriverSocket_socket(ipv4, datagram, 0);
    if (e.hbsd < 0) {
        Koral_driverPrintf("Error returned from socket create call.\n");
        e.hbsd = noSocket;
        return -1;
    }
    bool bound = false;
    for (int attempt = 0; attempt < connectBindAttempts && !bound; ++attempt) {
        // Port 0 lets the stack choose a port, so the number must be read back with getsockname
        // below.
        KoralSockAddr a = socketAddress(address, 0);
        bound = KoralDriverSocket_bind(e.hbsd, &a, sizeof a) >= 0;
        if (!bound)
            Koral_driverPrintf("Could not bind to hbSocket. Source line: %d\n", __LINE__);
    }
    if (!bound)
        return -1;
    KoralSockAddr name{};
    int nameLength = sizeof name;
    KoralDriverSocket_getsockname(e.hbsd, &name, &nameLength);
    // Kept as reported, without swap16, unlike sockPort.
    e.hbsdPort = name.port;
    KoralDriverSocket_eventNotify(e.hbsd, readEvent, setupHandler, argumentOf(k));
    // Selects the interface the Establish leaves through, so it comes before the first quillon. A
    // failure is printed but does not fail the connect.
    int result = KoralDriverSocket_setsockopt(e.hbsd, ipLevel, IP_MULTICAST_IF, &address, sizeof address);
    if (result < 0) {
        const uint8_t* b = bytesOf(address);
        Koral_driverPrintf("Could not not set IP_MULTICAST_IF  error = %d\n", result);
        Koral_driverPrintf("---->%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    }
    quillon(argumentOf(k));
    return 0;
}

// Sends one Establish for the interface and arms the timer for the next. The cycle runs quillon,
// reQuillon, quillonSignal and back to quillon; an EstablishAck does not stop it.
void Access::quillon(void* interface) {
    int k = interfaceOf(interface);
    if (!usable(k))
        return;
    InterfaceTableEntry& e = interfaceTable[k];
    const uint8_t* b = bytesOf(e.adress);
    char stringId[stringIdSize + 1];
    char* processor = nullptr;
    // The board is named by its address, with ":" and the processor number when the PROM database
    // has one. compareNetworkAddress takes the same form apart.
    if (Koral_driverPromDb_getStr(processorKey, &processor) == 0 && processor)
        formatStringArgs(stringId, sizeof stringId, "%d.%d.%d.%d%c%s", b[0], b[1], b[2], b[3], ':', processor);
    else
        formatStringArgs(stringId, sizeof stringId, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    char padded[stringIdSize];
    memset(padded, 0, sizeof padded);
    // The field has a fixed 32 bytes: shorter text is padded with zeros, and text of 32 characters
    // fills it without a terminator.
    memcpy(padded, stringId, strnlen(stringId, stringIdSize));
    WllaQuillonUdpMessage establish(0, padded, static_cast<unsigned short>(e.sockPort), e.adress,
                                    static_cast<unsigned short>(e.hbsdPort), e.adress, establishOpcode);
    KoralSockAddr to{};
    uint8_t group[4] = {225, 0, 0, 2};
    uint32_t groupAddress;
    // Copying the four bytes as they lie gives network order on either byte order of the
    // processor.
    memcpy(&groupAddress, group, sizeof groupAddress);
    to = socketAddress(groupAddress, establishPort);
    KoralDriverSocket_sendto(e.hbsd, establish.c_str(), establish.length(), 0, &to, sizeof to);
    // Testing and setting pingTimer with interrupts off keeps reQuillon from clearing it in
    // between. The zero test allows one pending timer per interface.
    unsigned level = Koral_driverDisableInterrupts();
    if (e.pingTimer == 0)
        e.pingTimer = static_cast<unsigned>(Koral_driverAttachTimeout(reQuillon, repeatArgument(k, connection),
                                                                      repeatMs));
    Koral_driverEnableInterrupts(level);
}

// Timer interrupt: the stack is not re-entrant, so the Establish goes from a signal.
void Access::reQuillon(void* argument) {
    int k = static_cast<int>(reinterpret_cast<uintptr_t>(argument) & 0x1F);
    unsigned level = Koral_driverDisableInterrupts();
    // The timer has fired, so its handle is forgotten; otherwise quillon would not arm the next
    // one and disconnect would detach a timer that is no longer pending.
    if (usable(k))
        interfaceTable[k].pingTimer = 0;
    Koral_driverEnableInterrupts(level);
    Koral_driverSendSignal(quillonSignal, argument);
}

// Runs after the timer interrupt, by which time a disconnect or a new connect may have come; the
// connection number in the argument tells them apart.
void Access::quillonSignal(void* argument) {
    uintptr_t packed = reinterpret_cast<uintptr_t>(argument);
    int k = static_cast<int>(packed & 0x1F);
    if ((packed >> 5) != (connection & 0xFFFFFF) || !usable(k))
        return;  // the connection it belonged to has ended
    quillon(argumentOf(k));
}

// Reads the server's answer on the connect socket, records the group it names and opens the group
// socket once per interface.
void Access::setupHandler(int socket, void* interface, int events) {
    int k = interfaceOf(interface);
    if (!(events & readEvent) || !usable(k))
        return;
    char data[connectMessageSize];
    KoralSockAddr from{};
    int fromLength = sizeof from;
    int n = KoralDriverSocket_recvfrom(socket, data, sizeof data, 0, &from, &fromLength);
    if (n != connectMessageSize)
        return;  // an error, or not a connect message
    WllaQuillonUdpMessage message(data);
    message.print("setup receive");
    if (message.opcode() != establishAckOpcode)
        return;
    uint32_t group = static_cast<uint32_t>(message.multicastaddress());
    int port = message.multicastport();
    // The Establish is repeated, so the same answer can come again; the PROM entries are written
    // only for the first answer or for a changed group or port.
    if (mcPortJoined < 0 || group != mcGroup || port != mcPortJoined) {
        int32_t asRead;
        // The network-order word is stored as a signed decimal, so a group whose word has the top
        // bit set appears as a negative number.
        memcpy(&asRead, &group, sizeof asRead);
        putDecimal("mcAddr", asRead);
        putDecimal("mcPort", port);
        putDecimal("UDPinterface", k);
        mcGroup = group;
        mcPortJoined = port;
    }
    // The interface already has its group socket, so a repeated answer must not open a second one.
    if (interfaceTable[k].pmpsd != noSocket)
        return;
    joinGroup(k, group, port);
}

void Access::joinGroup(int k, uint32_t group, int port) {
    InterfaceTableEntry& e = interfaceTable[k];
    int s = KoralDriverSocket_socket(ipv4, datagram, 0);
    if (s < 0) {
        Koral_driverPrintf("Error returned from socket create call.\n");
        return;
    }
    e.pmpsd = s;
    int on = 1;
    // Must precede the bind: each interface opens its own socket on the same group and port, and
    // the later binds would otherwise be refused.
    KoralDriverSocket_setsockopt(s, solSocket, soReuseAddr, &on, sizeof on);
    KoralDriverSocket_eventNotify(s, readEvent, eventHandler, argumentOf(k));
    const uint8_t* b = bytesOf(group);
    Koral_driverPrintf("mcaddr  %u.%u.%u.%u mcport %d %d\n ", b[0], b[1], b[2], b[3], port, swap16(port));
    KoralSockAddr a = socketAddress(group, port);
    if (KoralDriverSocket_bind(s, &a, sizeof a) < 0)
        Koral_driverPrintf("could not bind multicast socket port = %u\n", static_cast<unsigned>(port));
    // Membership is asked for on this interface's own address, so the group is received through it
    // and not through one the stack picks.
    ip_mreq request{group, e.adress};
    if (KoralDriverSocket_setsockopt(s, ipLevel, IP_ADD_MEMBERSHIP, &request, sizeof request) < 0)
        Koral_driverPrintf("MulticastBoot_UDP: could not join mc group %x\n", static_cast<unsigned>(group));
}

// Serves both the data and the group sockets; group sockets register for read events only. A read
// delivers one frame, and a write event either reports completion or sends one held frame.
void Access::eventHandler(int socket, void* interface, int events) {
    int k = interfaceOf(interface);
    if (!usable(k))
        return;
    if (events & readEvent) {
        char* buffer = static_cast<char*>(Koral_driverAllocate(frameSizeOfInterface));
        if (buffer) {
            KoralSockAddr from{};
            int fromLength = sizeof from;
            int n = KoralDriverSocket_recvfrom(socket, buffer, frameSizeOfInterface, 0, &from, &fromLength);
            int kept = n < frameSizeOfInterface ? n : frameSizeOfInterface;
            if (n >= 0 && VexMulticastFrame::holdsWholeFrame(buffer, kept)) {
                // Stored before the report, so that a send made from within it already answers
                // this sender.
                interfaceTable[k].destAddr = from;
                Shell::report(Driver::read, k, buffer);
            }
            // The buffer lives only for the duration of the report; a receiver that needs the
            // frame longer must copy it.
            Koral_driverDeallocate(buffer);
        }
    }
    // The table is checked again because the read report above may have led to a disconnect.
    if ((events & writeEvent) && frameSent == 1 && usable(k)) {
        // Completion is reported once the queue is empty. With two frames held, the first event
        // sends one, the second event the other, and the third reports the write.
        if (ppBlocked == 0) {
            frameSent = 0;
            Shell::report(Driver::write, k, nullptr);
            return;
        }
        HeldFrame& h = held[0];
        int s = usable(h.interface) ? interfaceTable[h.interface].sd : noSocket;
        int result = s == noSocket ? -1
                                   : KoralDriverSocket_sendto(s, h.data, h.length, 0, &h.destAddr, sizeof h.destAddr);
        // A frame that fails for another reason is dropped too, so it cannot block those behind
        // it. One refused again stays first and waits for the next event.
        if (result != wouldBlock)
            dropFirstHeld();
        frameSent = 1;
    }
}

void Access::dropFirstHeld() {
    if (ppBlocked == 0)
        return;
    Koral_driverDeallocate(held[0].data);
    for (int i = 1; i < ppBlocked; ++i)
        held[i - 1] = held[i];
    // Clears the vacated slot, so no second pointer to a moved frame remains. With three held,
    // slots 1 and 2 move to 0 and 1, and slot 2 is emptied.
    held[--ppBlocked] = HeldFrame{};
}

// Returns 0 when the frame was sent or queued, -1 when it was neither. A queued frame is copied,
// so the caller may reuse its buffer at once.
int Access::send(const void* data, int size, int interface) {
    if (!usable(interface) || !data || size < 0 || size > frameSizeOfInterface)
        return -1;
    InterfaceTableEntry& e = interfaceTable[interface];
    if (e.destAddr.address == 0 || e.sd == noSocket)
        return -1;  // no frame has come in: nowhere to answer
    int result = wouldBlock;
    // While older frames wait, a new one goes straight to the queue, also for another interface;
    // sending it now would let it overtake them.
    if (ppBlocked == 0) {
        // Set before the send, so a write event that arrives during sendto already finds it; a
        // hard failure takes it back.
        frameSent = 1;
        result = KoralDriverSocket_sendto(e.sd, data, size, 0, &e.destAddr, sizeof e.destAddr);
        if (result >= 0)
            return 0;
        if (result != wouldBlock) {
            frameSent = 0;
            return -1;
        }
    }
    if (ppBlocked >= maxHeld) {
        Koral_driverPrintf("MulticastBootIP: trying to send on blocked socket.\n");
        return -1;
    }
    char* copy = static_cast<char*>(Koral_driverAllocate(size ? size : 1));
    if (!copy)
        return -1;
    memcpy(copy, data, size);
    // The destination is copied with the frame, because a later read may change the interface's
    // destAddr before the frame leaves.
    held[ppBlocked++] = HeldFrame{copy, size, interface, e.destAddr};
    frameSent = 1;
    return 0;
}

// Returns 1 when the text names this board, as "a.b.c.d" or "a.b.c.d:processor", and 0 otherwise.
// The text may lack a terminator: at most length characters, and no more than 32, are read.
int Access::compareNetworkAddress(unsigned length, char* address) {
    if (!address)
        return 0;
    char text[stringIdSize + 1];
    unsigned n = 0;
    unsigned end = length < stringIdSize ? length : stringIdSize;
    for (; n < end && address[n]; ++n)
        text[n] = address[n];
    text[n] = 0;
    char* processor = nullptr;
    for (unsigned i = 0; i < n; ++i)
        if (text[i] == ':') {
            text[i] = 0;
            processor = &text[i + 1];
            break;
        }
    uint8_t bytes[4];
    if (!parseDottedAddress(text, bytes))
        return 0;
    char* stored = nullptr;
    bool hasProcessor = Koral_driverPromDb_getStr(processorKey, &stored) == 0 && stored;
    if (processor ? !hasProcessor || strcmp(stored, processor) != 0 : hasProcessor)
        return 0;
    uint32_t wanted;
    memcpy(&wanted, bytes, sizeof wanted);
    for (int k = 0; k < numberOfInt; ++k)
        if (interfaceTable[k].adress == wanted)
            return 1;
    return 0;
}

// Records the data port of the chosen interface in the PROM database. An unusable index writes
// nothing and still returns 0.
int Access::activeInterface(int interface) {
    if (usable(interface))
        putDecimal("BooterPort", interfaceTable[interface].sockPort);
    return 0;
}

int Access::getFrameSize(int interface, int& size) {
    size = usable(interface) ? interfaceTable[interface].frameSize : frameSizeOfInterface;
    return 0;
}

void Access::closeSockets(InterfaceTableEntry& e) {
    // The group is left while its socket is still open, since the drop request needs the
    // descriptor.
    if (e.pmpsd != noSocket) {
        ip_mreq request{mcGroup, e.adress};
        KoralDriverSocket_setsockopt(e.pmpsd, ipLevel, IP_DROP_MEMBERSHIP, &request, sizeof request);
        closeSocket(e.pmpsd);
    }
    closeSocket(e.hbsd);
    closeSocket(e.sd);
}

void Access::releaseHeld() {
    while (ppBlocked)
        dropFirstHeld();
}

// Also serves as the cleanup of a failed connect, so it accepts a partly opened table or none at
// all. The status argument is ignored.
int Access::disconnect(int) {
    unsigned level = Koral_driverDisableInterrupts();
    // Done with interrupts off, together with detaching the timers: no timer can fire halfway, and
    // a signal already on its way no longer matches the connection.
    ++connection;
    for (int k = 0; k < numberOfInt && interfaceTable; ++k)
        if (interfaceTable[k].pingTimer) {
            Koral_driverDetachTimeout(static_cast<int>(interfaceTable[k].pingTimer));
            interfaceTable[k].pingTimer = 0;
        }
    Koral_driverEnableInterrupts(level);
    for (int k = 0; k < numberOfInt && interfaceTable; ++k)
        closeSockets(interfaceTable[k]);
    releaseHeld();
    frameSent = 0;
    mcPortJoined = -1;
    // Released last, after timers and sockets, because their handlers look into it.
    delete[] interfaceTable;
    interfaceTable = nullptr;
    numberOfInt = 0;
    return 0;
}

// Only overwrites the statics; it closes, detaches and frees nothing. Releasing a live connection
// is the work of disconnect.
void Access::restoreLoadValues() {
    numberOfInt = 0;
    interfaceTable = nullptr;
    frameSent = 0;
    ppBlocked = 0;
    for (HeldFrame& h : held)
        h = HeldFrame{};
    mcGroup = 0;
    mcPortJoined = -1;
    connection = 0;
    Shell::restoreLoadValues();
}
