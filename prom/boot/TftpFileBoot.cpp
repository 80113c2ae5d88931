/*
 * Reads the boot load table and then modules over TFTP into alternating halves of the caller's
 * buffer. connect starts the table transfer when the record has a callback, and the socket's
 * signal calls connectDone at its end. After that requestBuffer and getBuffer are called in pairs:
 * the table goes out in two pieces, a module as header and rest of one transfer. After the last
 * piece the halves switch, so the next transfer leaves that piece intact.
 */
#include "prom/boot/TftpFileBoot.h"
#include <string.h>
#include "prom/driverapi/DottedAddress.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace TftpFileBoot {
PendlConnectData* connectToken;
char* modbuffA;
char* modbuffB;
char* actualModbuff;
TftpHandler* tftpHandler;
volatile int bltreq;
int bltSize;
int fileSize;
int size_requested;
char* bufPtr;
int header_req;
const char driverTag[] = "TftpFileBoot";

namespace {
unsigned halfLength() { return static_cast<unsigned>(connectToken->bufferLength / 2); }

void switchHalves() { actualModbuff = actualModbuff == modbuffA ? modbuffB : modbuffA; }

void endHandler() {
    delete tftpHandler;
    tftpHandler = nullptr;
}
}  // namespace

int control(int, unsigned command, void* argument) {
    if (command == PendlBootDriverGetInterface && argument)
        *static_cast<PendlBootDriverInterface*>(argument) = {connect, requestBuffer, getBuffer, releaseBuffer,
                                                             put,     indicate,      disconnect};
    else if (command == PendlBootDriverGetAnswer && argument)
        *static_cast<int*>(argument) = 1;
    return 0;
}

int connect(int, PendlConnectData* record) {
    char* server = nullptr;
    if (Koral_driverPromDb_getStr("TftpServer", &server) != 0 || !server)
        return -1;
    uint8_t address[4];
    if (!parseDottedAddress(server, address) || !record || !record->buffer || record->bufferLength <= 0)
        return -1;
    uint32_t serverAddress;
    memcpy(&serverAddress, address, 4);
    connectToken = record;
    modbuffA = record->buffer;
    modbuffB = record->buffer + record->bufferLength / 2;
    actualModbuff = modbuffA;
    endHandler();
    tftpHandler = new TftpHandler;
    if (!tftpHandler)
        return -1;
    tftpHandler->connect(serverAddress, 0);
    bltreq = 0;
    header_req = 0;
    if (record->connectDone) {
        char name[sizeof record->connectData + 1];
        memcpy(name, record->connectData, sizeof record->connectData);
        name[sizeof record->connectData] = 0;
        // Set before get, which picks its request timeout by it; sockEventHandler also reports the
        // end only while it is nonzero.
        bltreq = 1;
        tftpHandler->get(name, actualModbuff, halfLength());
    }
    return 0;
}

// Runs with done already set, so getDone returns without waiting. An empty table frees the
// handler, after which requestBuffer answers -1.
void connectDone() {
    bltSize = tftpHandler->getDone();
    bufPtr = actualModbuff;
    if (bltSize > 0) {
        connectToken->connectDone(connectToken->connectDoneArg);
        return;
    }
    Koral_driverPrintf("TftpFileBoot::connectDone bootloadtable zero size\n");
    endHandler();
}

int requestBuffer(int size, int, char* name) {
    if (!tftpHandler)
        return -1;
    size_requested = size;
    if (bltreq)
        return 0;
    // Calls alternate: the first starts the transfer of the whole file, the second sends nothing
    // because that same transfer also brings the rest.
    header_req = !header_req;
    if (header_req)
        tftpHandler->get(name, actualModbuff, halfLength());
    return 0;
}

int getBuffer(char*& piece) {
    if (!tftpHandler)
        return 0;
    if (header_req) {
        fileSize = tftpHandler->getDone();
        if (fileSize < size_requested)
            return 0;
        // With a 1000-byte file and a 128-byte header, 872 bytes remain and bufPtr stands at
        // offset 128 for the next call.
        fileSize -= size_requested;
        bufPtr = actualModbuff + size_requested;
        piece = actualModbuff;
        return size_requested;
    }
    if (bltreq) {
        if (bltSize < size_requested) {
            bltreq = 0;
            return 0;
        }
        piece = bufPtr;
        bltSize -= size_requested;
        bufPtr += size_requested;
        // 1 means that no piece has gone out yet, 2 that the first has. The second piece ends the
        // table phase, and later requests start transfers again.
        if (bltreq == 1) {
            bltreq = 2;
        } else {
            bltreq = 0;
            switchHalves();
        }
        return size_requested;
    }
    if (fileSize < size_requested)
        return 0;
    piece = bufPtr;
    switchHalves();
    return size_requested;
}

int releaseBuffer(char*&) { return 0; }
int put(char*, int) { return 0; }
int indicate() { return 0; }

int disconnect() {
    endHandler();
    return 1;
}
}  // namespace TftpFileBoot
