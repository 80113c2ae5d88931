/*
 * Fetches one file by TFTP and stores it at the address given to get. get sends the read request
 * from a new socket; datagrams then come through sockEventHandler to recData, which checks them,
 * passes the data to writeit and acknowledges with sendAck. getDone halts the processor until the
 * last block or finish sets done. An expired timer only posts timeoutSignal, which leads to
 * timeout, where the request is repeated or the transfer ended. connect must come before get, and
 * since bufEnd and expired are static, only one transfer can run at a time.
 */
#include "prom/boot/TftpHandler.h"
#include <string.h>
#include "prom/boot/TftpFileBoot.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/NetBytes.h"
#include "prom/kernel/Cpu.h"

char* TftpHandler::bufEnd;
volatile bool TftpHandler::expired;

namespace {
constexpr int readable = 1;
constexpr int wouldBlock = -6;
constexpr int dropSize = 2000;
constexpr unsigned bltRequestMs = 1000;
constexpr unsigned moduleRequestMs = 3000;
constexpr uint16_t cannotStore = 100;

uint16_t opcodeOf(const void* packet) { return getNet16(static_cast<const uint8_t*>(packet)); }
uint16_t blockOf(const void* packet) { return getNet16(static_cast<const uint8_t*>(packet) + 2); }
}  // namespace

TftpHandler::TftpHandler() {
    memset(static_cast<void*>(this), 0, sizeof *this);
    sd = -1;
    s_in.family = 2;
    rw_init();
}

TftpHandler::~TftpHandler() {
    detachTimeout();
    if (sd >= 0)
        KoralDriverSocket_close(sd);
    sd = -1;
}

void TftpHandler::rw_init() {
    nextone = 0;
    current = 0;
    bfs[0].counter = -3;
    bfs[1].counter = -2;
    newline = 0;
    prevchar = -1;
    dp = reinterpret_cast<tftphdr*>(bfs[0].buf);
}

int TftpHandler::connect(uint32_t address, int octet) {
    memset(&s_in, 0, sizeof s_in);
    s_in.family = 2;
    s_in.address = address;
    hailPort = octet ? octetPort : turboPort;
    segSize = octet ? octetSegSize : turboSegSize;
    transferMode = octet ? "octet" : "turboOctet";
    return 0;
}

void TftpHandler::attachTimeout(unsigned ms) {
    expired = false;
    currentTimeoutId = Koral_driverAttachTimeout(expire_handler, this, ms);
    // A refused timeout is stored as 0, which detachTimeout reads as none attached.
    if (currentTimeoutId < 0)
        currentTimeoutId = 0;
}

void TftpHandler::detachTimeout() {
    // Interrupts stay off so that expire_handler cannot run between the test and the detach.
    // Clearing expired also cancels a signal that is already posted.
    unsigned level = Koral_driverDisableInterrupts();
    if (currentTimeoutId)
        Koral_driverDetachTimeout(currentTimeoutId);
    currentTimeoutId = 0;
    expired = false;
    Koral_driverEnableInterrupts(level);
}

void TftpHandler::finish(int code) {
    detachTimeout();
    // The code goes in before done, because getDone reads errorMark as soon as it sees done set.
    errorMark = code;
    done = 1;
}

int TftpHandler::get(const char* name, char* destination, unsigned limit) {
    // On a repeat, timeout passes lastFilename itself, and memcpy must not copy a buffer onto
    // itself.
    if (name != lastFilename) {
        size_t length = strnlen(name, sizeof lastFilename - 1);
        memcpy(lastFilename, name, length);
        lastFilename[length] = 0;
    }
    bufp = destination;
    bufEnd = destination + limit;
    errorMark = ok;
    amount = 0;
    block = 1;
    done = 0;
    rw_init();
    size_t nameLength = strlen(lastFilename);
    size_t modeLength = strlen(transferMode);
    putNet16(reinterpret_cast<uint8_t*>(ackbuf), 1);
    memcpy(ackbuf + 2, lastFilename, nameLength + 1);
    memcpy(ackbuf + 3 + nameLength, transferMode, modeLength + 1);
    // Opcode, name, zero, mode, zero: "boot" in "octet" mode takes 2 + 4 + 1 + 5 + 1 = 13 bytes.
    int requestLength = static_cast<int>(4 + nameLength + modeLength);

    if (currentTimeoutId) {
        Koral_driverPrintf("TftpBoot::currentTimeoutId is not zero in get\n");
        detachTimeout();
    }
    if (sd >= 0)
        KoralDriverSocket_close(sd);
    sd = KoralDriverSocket_socket(2, 2, 0);
    if (sd < 0) {
        Koral_driverPrintf("TFTP: could not create socket\n");
        return -1;
    }
    KoralSockAddr any{};
    any.family = 2;
    if (KoralDriverSocket_bind(sd, &any, sizeof any) < 0) {
        Koral_driverPrintf("TFTP: could not bind to socket\n");
        KoralDriverSocket_close(sd);
        sd = -1;
        return -1;
    }
    KoralDriverSocket_eventNotify(sd, readable, sockEventHandler, this);

    // Set anew for each request, since recData puts the port of the server's first data block
    // here.
    s_in.port = netOrder16(static_cast<uint16_t>(hailPort));
    reqResent += 1;
    attachTimeout(TftpFileBoot::bltreq ? bltRequestMs : moduleRequestMs);
    int sent = KoralDriverSocket_sendto(sd, ackbuf, requestLength, 0, &s_in, sizeof s_in);
    // A failed send still returns 0 and leaves the repeat to the timeout. wouldBlock puts the
    // count back to 1, so such sends do not use up maxRequests.
    if (sent != requestLength) {
        Koral_driverPrintf("TftpHandler::get: sendto error, sock = %d,addr=%x, port=%d\n", sd, s_in.address,
                           hailPort);
        if (sent == wouldBlock)
            reqResent = 1;
    }
    return 0;
}

int TftpHandler::getDone() {
    // The halt below ends with an interrupt, so interrupts must be on for packets and timers to
    // get done set.
    cpuEnableInterrupts();
    while (!done)
        cpuHalt();
    if (errorMark != ok)
        // the unit's own text, kept as stored logs and peers match it
        Koral_driverReloadRequest("Tftpboot failed with rc %d, reseting ...\n", errorMark);
    return amount;
}

bool TftpHandler::write_behind() {
    bf& b = bfs[nextone];
    if (b.counter < 0)
        return true;
    int length = b.counter;
    // Tested before the copy, so a block that does not fit is not stored even in part.
    if (length > bufEnd - bufp)
        return false;
    b.counter = -2;
    nextone = 1 - nextone;
    memcpy(bufp, b.buf + 4, length);
    bufp += length;
    return true;
}

void TftpHandler::nak() {
    uint8_t packet[5];
    putNet16(packet, 5);
    putNet16(packet + 2, cannotStore);
    packet[4] = 0;
    if (KoralDriverSocket_sendto(sd, packet, sizeof packet, 0, &s_in, sizeof s_in) != sizeof packet)
        Koral_driverPrintf("TFTP::nak failed\n");
}

void TftpHandler::writeit(int length) {
    bfs[current].counter = length;
    current = 1 - current;
    bfs[current].counter = -3;
    dp = reinterpret_cast<tftphdr*>(bfs[current].buf);
    amount += length;
    if (!write_behind()) {
        // amount must count stored bytes only: timeout finds the start of the destination as bufp
        // - amount.
        amount -= length;
        Koral_driverPrintf("TFTP: %s does not fit in %d bytes\n", lastFilename, amount);
        nak();
        finish(tooLarge);
        return;
    }
    // A block shorter than segSize ends the file, so a turbo file of 2912 bytes needs a third
    // block without data. done is set before sendAck runs, which then attaches no timeout.
    if (length < segSize)
        done = 1;
}

void TftpHandler::sendAck() {
    putNet16(reinterpret_cast<uint8_t*>(ackbuf), 4);
    // The packet carries the low 16 bits only: block 65536 goes out as 0. ackbuf keeps this
    // acknowledgement for a repeat, while block moves on to the next one expected.
    putNet16(reinterpret_cast<uint8_t*>(ackbuf) + 2, static_cast<uint16_t>(block));
    block += 1;
    if (!done)
        attachTimeout(blockTimeoutMs);
    int rc = KoralDriverSocket_sendto(sd, ackbuf, 4, 0, &s_in, sizeof s_in);
    if (rc != 4) {
        Koral_driverPrintf("TftpHandler::get: sendto error: rc=%d, sock = %d,addr=%x, port=%d\n", rc, sd,
                           s_in.address, getNet16(reinterpret_cast<uint8_t*>(&s_in.port)));
        Koral_driverPrintf("TftpHandler::get: sendto error, ackBuf @ %x,size=%d,fromAddr=%x, fromport=%d\n",
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(ackbuf)), 4, s_in.address,
                           getNet16(reinterpret_cast<uint8_t*>(&s_in.port)));
    }
}

void TftpHandler::recData() {
    if (done) {
        Koral_driverPrintf("TFTP::Got a message for a non existing transfer\n");
        // The late datagram is read into a scratch buffer, which takes it off the socket and
        // leaves the stored file alone.
        void* drop = Koral_driverAllocate(dropSize);
        if (drop) {
            KoralDriverSocket_recvfrom(sd, drop, dropSize, 0, nullptr, nullptr);
            Koral_driverDeallocate(drop);
        }
        return;
    }
    KoralSockAddr from{};
    int fromLength = sizeof from;
    int n = KoralDriverSocket_recvfrom(sd, dp, segSize + 4, 0, &from, &fromLength);
    if (n < 0) {
        Koral_driverPrintf("TftpHandler::recData: recvfrom error %d, aborting\n", n);
        finish(receiveError);
        return;
    }
    // The server's address only; its first data block fixes its port.
    bool portFixed = block > 1;
    if (from.address != s_in.address || (portFixed && from.port != s_in.port))
        return;
    if (n < 4)
        return;
    uint16_t opcode = opcodeOf(dp);
    if (opcode == 5) {
        finish(serverError);
        Koral_driverPrintf("TftpFileBoot::Got Error from remote Server\n");
        return;
    }
    if (opcode != 3) {
        Koral_driverPrintf("TftpFileBoot::Got a message that is not DATA\n");
        return;
    }
    // From here a timeout outside the table phase ends the transfer, because timeout repeats a
    // request only while this count is above 0.
    reqResent = 0;
    uint16_t got = blockOf(dp);
    if (got == static_cast<uint16_t>(block)) {
        detachTimeout();
        // The port must be known before writeit and sendAck, since both the refusal and the
        // acknowledgement go to s_in.
        if (!portFixed)
            s_in.port = from.port;
        writeit(n - 4);
        if (errorMark == ok)
            sendAck();
        return;
    }
    // A repeat of the previous block means the server may have missed its acknowledgement, which
    // ackbuf still holds. Before the first block ackbuf holds the read request instead, hence the
    // portFixed test.
    if (portFixed && got == static_cast<uint16_t>(block - 1)) {
        int rc = KoralDriverSocket_sendto(sd, ackbuf, 4, 0, &s_in, sizeof s_in);
        if (rc != 4) {
            Koral_driverPrintf("TftpHandler::get: sendto error, sock = %d,addr=%x, port=%d\n", sd, s_in.address,
                               getNet16(reinterpret_cast<uint8_t*>(&s_in.port)));
            finish(repeatAckError);
            return;
        }
    }
    // A block out of turn stores nothing and only restarts the wait.
    detachTimeout();
    attachTimeout(blockTimeoutMs);
}

void TftpHandler::sockEventHandler(int, void* handler, int) {
    auto* self = static_cast<TftpHandler*>(handler);
    if (!self) {
        Koral_driverPrintf("TFTP::Got a this ptr of zero\n");
        return;
    }
    self->recData();
    // connectDone can delete this object, so self must not be used after the call.
    if (TftpFileBoot::bltreq && self->done && TftpFileBoot::tftpHandler == self)
        TftpFileBoot::connectDone();
}

void TftpHandler::expire_handler(void* handler) {
    auto* self = static_cast<TftpHandler*>(handler);
    // This timeout has fired, so detachTimeout must no longer find an identifier to detach.
    self->currentTimeoutId = 0;
    expired = true;
    Koral_driverSendSignal(timeoutSignal, handler);
}

// The destructor clears expired through detachTimeout. Because expired is static, a signal that
// comes after the delete is dropped here without reading the freed object.
void TftpHandler::timeoutSignal(void* handler) {
    // Nothing once a packet or the handler's end has detached the timeout.
    if (expired)
        static_cast<TftpHandler*>(handler)->timeout();
}

void TftpHandler::timeout() {
    // A packet that arrived after the timer fired has dealt with it.
    if (done)
        return;
    expired = false;
    // bufp - amount is the original destination: after 2912 stored bytes bufp stands 2912 past it.
    // The file starts again from block 1 with the same end. While bltreq is set the repeats have
    // no limit; otherwise they stop when the count reaches 40.
    if (TftpFileBoot::bltreq || (reqResent > 0 && reqResent < maxRequests)) {
        get(lastFilename, bufp - amount, static_cast<unsigned>(bufEnd - (bufp - amount)));
        return;
    }
    Koral_driverPrintf("TftpHandler::timeout\n");
    finish(timedOut);
}
