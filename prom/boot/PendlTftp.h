// The loader's TFTP read client: "octet" requests from port 68 to port 69 of
// the server that BOOTP stored for an interface, 512-byte blocks. Its receive
// handler runs in the socket's signal; its timeouts post a signal that does
// the retry, so that every send happens outside the timer interrupt.
#pragma once
#include <stdint.h>
#include "prom/driverapi/SockOps.h"

enum TftpCmd { TftpRrq = 1, TftpWrq = 2, TftpData = 3, TftpAck = 4, TftpError = 5 };

using TftpUpCall = int (*)(TftpCmd command, const uint8_t* data, unsigned length, unsigned block);

class PendlTftp {
public:
    enum TimeoutKind { RequestTimeout = 1, AckTimeout = 2, FinalTimeout = 3 };
    static constexpr unsigned timeoutMs = 30000;
    static constexpr int maxRetries = 3;
    static constexpr unsigned blockSize = 512;
    static constexpr unsigned packetSize = blockSize + 4;
    static constexpr uint16_t clientPort = 68;
    static constexpr uint16_t serverPort = 69;

    static void regiterUpCall(TftpUpCall function) { upCall = function; }
    // Finds the server and file name, opens the socket and sends the first
    // request; its timeout's identifier, or -1.
    static int getFile();
    static int getFileAgain();
    // The next interface in "bp_interfaces" with a server address: 0, or -1.
    static int getServerAddressAgain();
    static int sendAck(unsigned block);
    static void eventHandler(int s, void* argument, int events);
    // The timeout function, in the timer interrupt: clears its entry and
    // posts the signal that does the kind's work.
    static void timeoutHandler(void* kind);
    // That signal; nothing once a datagram has detached the timeout.
    static void timeoutWork(void*);

    // Returns every static to its start and frees what a reset left allocated.
    static void reset();

    static char* interfaces;
    static const uint8_t* tftpAddress;
    static KoralSockAddr destAddr;
    static bool serverPortFixed;
    static char* storedFileName;
    static int sd;
    static volatile int transferCompleted;
    static volatile unsigned storedSeqNo;
    static int timeoutTable[3];
    static volatile int timeoutFlag;
    static volatile int firedKind;  // posted by a fired timeout, 0 when none or cancelled
    static TftpUpCall upCall;
    static uint8_t* rxBuffer;  // the datagram being handled

private:
    static const uint8_t* nextServer(const char* announce);
    static void setDestination();
    static int attach(TimeoutKind kind);
    static void detachAll();
    static void handleDatagram(const uint8_t* packet, int length, const KoralSockAddr& from);
};
