/*
 * Fetches one file by TFTP, driven by socket events and timeouts over static state. getFile()
 * finds a server and a file name in PromDb and sends the read request; each accepted block then
 * goes to the registered callback, which must call sendAck() to keep the transfer moving. A
 * request or acknowledgement that gets no answer is repeated from the stored name, address and
 * block number. Only when requests stay unanswered does the code move to the next server. Errors
 * during a running transfer mostly end in a board reset.
 */
#include "prom/boot/PendlTftp.h"
#include <string.h>
#include "prom/boot/BoardReset.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/NetBytes.h"

// Reading position in the colon-separated interface list; nextServer() moves it forward and never
// back.
char* PendlTftp::interfaces;
const uint8_t* PendlTftp::tftpAddress;
KoralSockAddr PendlTftp::destAddr;
// False until the first block arrives; from then on only datagrams from that block's source port
// are taken.
bool PendlTftp::serverPortFixed;
// Own heap copy, kept because a repeated request needs the name again.
char* PendlTftp::storedFileName;
int PendlTftp::sd = -1;
volatile int PendlTftp::transferCompleted;
// The block acknowledged last, 0 before the first one.
volatile unsigned PendlTftp::storedSeqNo;
// Pending timeout ids, indexed by kind - 1; 0 means none.
int PendlTftp::timeoutTable[3];
// Counts the timeouts since the last accepted block or change of server.
volatile int PendlTftp::timeoutFlag;
volatile int PendlTftp::firedKind;
uint8_t* PendlTftp::rxBuffer;
TftpUpCall PendlTftp::upCall;

namespace {
constexpr unsigned maxNameLength = 32;
constexpr int readable = 1;
constexpr char transferMode[] = "octet";

// The interface whose server is in use: its file name is the one requested.
char firstName[maxNameLength + 1];

// "bp_" + name + suffix.
void bootpKey(char* key, const char* name, const char* suffix) {
    // No bounds are checked: `key` must hold 3 characters, the name, the suffix and a zero.
    strcpy(key, "bp_");
    strcpy(key + 3, name);
    strcpy(key + 3 + strlen(name), suffix);
}

int sendRequest(const char* caller) {
    size_t nameLength = strlen(PendlTftp::storedFileName);
    // The 9 extra bytes are 2 for the opcode, 1 for the name's zero and 6 for "octet" with its
    // zero. The name "boot" gives 13 bytes, with the mode starting at byte 7.
    unsigned length = static_cast<unsigned>(nameLength) + 9;
    auto* request = static_cast<uint8_t*>(Koral_driverAllocate(length));
    if (!request)
        return -1;
    putNet16(request, TftpRrq);
    memcpy(request + 2, PendlTftp::storedFileName, nameLength + 1);
    memcpy(request + 3 + nameLength, transferMode, sizeof transferMode);
    int sent = KoralDriverSocket_sendto(PendlTftp::sd, request, static_cast<int>(length), 0, &PendlTftp::destAddr,
                                        sizeof PendlTftp::destAddr);
    Koral_driverDeallocate(request);
    if (sent < 0) {
        Koral_driverPrintf("Error returned from socket sendto call in PendlTftp::%s.\n", caller);
        return -1;
    }
    return 0;
}

[[noreturn]] void fail(const char* reason) { bootBoardReset(reason); }
}  // namespace

// Takes names off the list until one has a server address of at least 4 bytes. From "eth0:eth1"
// the first call reads eth0 and leaves the position at eth1. `announce` is a format with one %s
// for the key. The result points at the database value itself.
const uint8_t* PendlTftp::nextServer(const char* announce) {
    while (interfaces && *interfaces) {
        const char* end = strchr(interfaces, ':');
        size_t length = end ? static_cast<size_t>(end - interfaces) : strlen(interfaces);
        char name[maxNameLength + 1];
        size_t kept = length < maxNameLength ? length : maxNameLength;
        memcpy(name, interfaces, kept);
        name[kept] = 0;
        // Steps over the full name even when only its first 32 characters were kept.
        interfaces += length + (end ? 1 : 0);
        if (!kept)
            continue;
        char key[sizeof "bp_" + maxNameLength + sizeof "_serveraddress"];
        bootpKey(key, name, "_serveraddress");
        Koral_driverPrintf(announce, key);
        const void* address = nullptr;
        if (Koral_driverPromDb_get(key, &address) >= 4 && address) {
            // Only the first interface with a server sets the name, so servers tried later are
            // asked for the same file.
            if (!firstName[0])
                strcpy(firstName, name);
            return static_cast<const uint8_t*>(address);
        }
    }
    Koral_driverPrintf("No more interfaces found\n");
    return nullptr;
}

// Goes back to the well-known request port and lets the next first block fix a new one. Needed
// after each change of tftpAddress, since sending uses destAddr alone.
void PendlTftp::setDestination() {
    memset(&destAddr, 0, sizeof destAddr);
    destAddr.family = 2;
    destAddr.port = netOrder16(serverPort);
    memcpy(&destAddr.address, tftpAddress, 4);
    serverPortFixed = false;
}

int PendlTftp::attach(TimeoutKind kind) {
    int id = Koral_driverAttachTimeout(timeoutHandler, reinterpret_cast<void*>(static_cast<intptr_t>(kind)),
                                       timeoutMs);
    // An id that is not positive is stored as 0, so detachAll() skips it; the caller still gets
    // the raw value.
    timeoutTable[kind - 1] = id > 0 ? id : 0;
    return id;
}

// Interrupts stay off so that no timeout fires between reading its id and clearing it. Clearing
// firedKind also cancels one that has fired but whose timeoutWork() signal has not run yet.
void PendlTftp::detachAll() {
    unsigned level = Koral_driverDisableInterrupts();
    for (int& id : timeoutTable) {
        if (id)
            Koral_driverDetachTimeout(id);
        id = 0;
    }
    firedKind = 0;
    Koral_driverEnableInterrupts(level);
}

// Timeout ids and the socket are only forgotten here, not detached or closed, so none may be live.
// The callback is cleared too and must be registered afterwards.
void PendlTftp::reset() {
    // What a reset left allocated.
    Koral_driverDeallocate(rxBuffer);
    rxBuffer = nullptr;
    Koral_driverDeallocate(storedFileName);
    interfaces = nullptr;
    tftpAddress = nullptr;
    memset(&destAddr, 0, sizeof destAddr);
    serverPortFixed = false;
    storedFileName = nullptr;
    sd = -1;
    transferCompleted = 0;
    storedSeqNo = 0;
    for (int& id : timeoutTable)
        id = 0;
    timeoutFlag = 0;
    firedKind = 0;
    upCall = nullptr;
    firstName[0] = 0;
}

// Returns the id of the request timeout, or -1 when there is no server, no socket or the request
// could not be sent. A missing or empty file name resets the board instead.
int PendlTftp::getFile() {
    char* list = nullptr;
    if (Koral_driverPromDb_getStr("bp_interfaces", &list) != 0 || !list)
        list = const_cast<char*>("");
    interfaces = list;
    firstName[0] = 0;
    tftpAddress = nextServer("Key: %s\n");
    if (!tftpAddress)
        return -1;

    char key[sizeof "bp_" + maxNameLength + sizeof "_fileName"];
    bootpKey(key, firstName, "_fileName");
    char* fileName = nullptr;
    if (Koral_driverPromDb_getStr(key, &fileName) != 0 || !fileName) {
        Koral_driverPrintf("No bootmodule filename found in Prom DB.\n");
        fail("no boot file name");
    }
    if (!*fileName) {
        Koral_driverPrintf("Bootmodule filename is zero length.\n");
        fail("empty boot file name");
    }
    Koral_driverPrintf("\nLoadable PROM filename: %s\n\n", fileName);
    transferCompleted = 0;
    storedSeqNo = 0;
    timeoutFlag = 0;
    Koral_driverDeallocate(storedFileName);
    storedFileName = static_cast<char*>(Koral_driverAllocate(static_cast<unsigned>(strlen(fileName)) + 1));
    if (!storedFileName)
        fail("no memory for the file name");
    strcpy(storedFileName, fileName);

    sd = KoralDriverSocket_socket(2, 2, 0);
    if (sd < 0) {
        Koral_driverPrintf("Error returned from socket create call in PendlTftp.\n");
        return -1;
    }
    KoralSockAddr local{};
    local.family = 2;
    local.port = netOrder16(clientPort);
    int rv = KoralDriverSocket_bind(sd, &local, sizeof local);
    if (rv < 0) {
        Koral_driverPrintf("Error returned from socket bind call in PendlTftp. rv= %d\n", rv);
        return -1;
    }
    // Hooked up before the request goes out, so that a quick answer finds its handler.
    KoralDriverSocket_eventNotify(sd, 3, eventHandler, nullptr);
    setDestination();
    if (sendRequest("getFile") < 0)
        return -1;
    return attach(RequestTimeout);
}

int PendlTftp::getFileAgain() {
    if (sendRequest("getFileAgain") < 0)
        return -1;
    return attach(RequestTimeout);
}

// Changes only tftpAddress; the caller must follow with setDestination(). At the end of the list
// the old address stays.
int PendlTftp::getServerAddressAgain() {
    const uint8_t* next = nextServer("Next Key: %s\n");
    if (!next)
        return -1;
    tftpAddress = next;
    return 0;
}

// Also repeats the last acknowledgement when called with storedSeqNo. No other timeout may be
// pending, because attach() would overwrite its id. transferCompleted must already be set for the
// last block, as it selects the final timeout.
int PendlTftp::sendAck(unsigned block) {
    storedSeqNo = block;
    uint8_t ack[4];
    putNet16(ack, TftpAck);
    putNet16(ack + 2, static_cast<uint16_t>(block));
    if (KoralDriverSocket_sendto(sd, ack, sizeof ack, 0, &destAddr, sizeof destAddr) < 0) {
        Koral_driverPrintf("Error returned from socket sendto call in PendlTftp::sendAck.\n");
        return -1;
    }
    attach(transferCompleted ? FinalTimeout : AckTimeout);
    return 0;
}

void PendlTftp::eventHandler(int, void*, int events) {
    if (!(events & readable))
        return;
    // rxBuffer names the buffer while the datagram is handled, so that reset() can free one left
    // behind.
    uint8_t* packet = rxBuffer = static_cast<uint8_t*>(Koral_driverAllocate(packetSize));
    if (!packet) {
        Koral_driverPrintf("Not able to allocate receive buffer.\n");
        fail("no receive buffer");
    }
    KoralSockAddr from{};
    int fromLength = sizeof from;
    int length = KoralDriverSocket_recvfrom(sd, packet, packetSize, 0, &from, &fromLength);
    if (length >= 0)
        handleDatagram(packet, length, from);
    Koral_driverDeallocate(packet);
    rxBuffer = nullptr;
}

void PendlTftp::handleDatagram(const uint8_t* packet, int length, const KoralSockAddr& from) {
    // Only the server's address, and once its first block came, only its port.
    if (from.address != destAddr.address || (serverPortFixed && from.port != destAddr.port))
        return;
    if (length < 4)
        return;
    unsigned opcode = getNet16(packet);
    if (opcode == TftpData) {
        unsigned block = getNet16(packet + 2);
        // With block 4 acknowledged, 5 is next, 4 is a repeat and 3 or 6 is dropped. The test for
        // a nonzero storedSeqNo keeps block 0 from passing as a repeat before the transfer has
        // begun.
        bool next = block == storedSeqNo + 1;
        bool repeat = storedSeqNo && block == storedSeqNo && serverPortFixed;
        if (!next && !repeat)
            return;  // the pending timeout stays
        detachAll();
        timeoutFlag = 0;
        // A datagram that does not fill the packet carries the last block. This must be known
        // before the acknowledgement chooses its timeout.
        if (length < static_cast<int>(packetSize))
            transferCompleted = 1;
        // The server sent the block again, so it is acknowledged again but not delivered twice.
        if (repeat) {
            if (sendAck(block) == -1)
                fail("acknowledgement not sent");
            return;
        }
        // The port is taken over before the callback runs, because the callback's acknowledgement
        // already goes to it.
        if (!serverPortFixed) {
            destAddr.port = from.port;
            serverPortFixed = true;
        }
        if (upCall)
            upCall(TftpData, packet + 4, static_cast<unsigned>(length - 4), block);
        return;
    }
    if (opcode == TftpError) {
        detachAll();
        // The text may lack its zero, so its length is bounded by the bytes received; a 4-byte
        // packet prints an empty line.
        int textLength = static_cast<int>(strnlen(reinterpret_cast<const char*>(packet + 4), length - 4));
        Koral_driverPrintf("error frame\n");
        Koral_driverPrintf("%.*s\n", textLength, reinterpret_cast<const char*>(packet + 4));
        fail("TFTP error packet");
    }
    Koral_driverPrintf("Erroneous tftp frame received. Cmd= %d\n", static_cast<int>(opcode));
}

// Only notes the kind and leaves the work to a signal. The slot is cleared because the id has
// expired and must not be detached later.
void PendlTftp::timeoutHandler(void* kind) {
    int k = static_cast<int>(reinterpret_cast<intptr_t>(kind));
    if (k >= RequestTimeout && k <= FinalTimeout)
        timeoutTable[k - 1] = 0;
    firedKind = k;
    Koral_driverSendSignal(timeoutWork, nullptr);
}

void PendlTftp::timeoutWork(void*) {
    int kind = firedKind;
    // detachAll() has cancelled this timeout since it fired.
    if (!kind)
        return;
    firedKind = 0;
    switch (kind) {
    case RequestTimeout:
        Koral_driverPrintf("getFile timeout\n");
        // A server gets the first request and maxRetries repeats; the timeout after those moves to
        // the next server and starts the count again.
        if (++timeoutFlag > maxRetries) {
            if (getServerAddressAgain() == -1)
                fail("no TFTP server answered");
            setDestination();
            timeoutFlag = 0;
        }
        if (getFileAgain() == -1)
            fail("read request not sent");
        break;
    case AckTimeout:
        // Here no other server is tried: after maxRetries repeated acknowledgements the board is
        // reset.
        if (++timeoutFlag > maxRetries)
            fail("TFTP transfer stopped");
        if (sendAck(storedSeqNo) == -1)
            fail("acknowledgement not sent");
        break;
    // No repeat of the last block came within the wait, so the callback and the file name are no
    // longer needed.
    case FinalTimeout:
        upCall = nullptr;
        Koral_driverDeallocate(storedFileName);
        storedFileName = nullptr;
        break;
    default:
        Koral_driverPrintf("Erroneous timeout id. Id= %d\n", kind);
    }
}
