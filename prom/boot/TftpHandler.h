// A TFTP read client, one object per connection: "turboOctet" (requests to
// port 5150, 1456-byte blocks) or standard "octet" (port 69, 512-byte blocks).
// Packets are handled in the socket's signal; the timeout posts a signal.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "prom/driverapi/SockOps.h"

struct tftphdr {
    uint16_t th_opcode;  // network order
    uint16_t th_block;
    char th_data[1];
};

class TftpHandler {
public:
    static constexpr int turboSegSize = 1456;
    static constexpr int octetSegSize = 512;
    static constexpr int turboPort = 5150;
    static constexpr int octetPort = 69;
    static constexpr int bufSize = turboSegSize + 4;
    static constexpr unsigned blockTimeoutMs = 30000;
    static constexpr int maxRequests = 40;

    // End codes in errorMark.
    enum : int {
        ok = 0,
        receiveError = 2,
        serverError = 3,
        repeatAckError = 4,
        timedOut = 5,
        tooLarge = 6,  // the file does not fit where it was asked to go
    };

    struct bf {
        int counter;  // -3 allocated, -2 free, otherwise the data length
        char buf[bufSize];
    };

    TftpHandler();
    ~TftpHandler();  // closes the socket, detaches the timeout

    // octet 0: turbo mode; any other value: standard mode. Returns 0.
    int connect(uint32_t address, int octet);
    // Starts a transfer of `name` to `destination`, which may take up to
    // `limit` bytes; 0, or -1 when no socket could be made.
    int get(const char* name, char* destination, unsigned limit);
    // Waits for the end; the byte count, or a reload request on an error.
    int getDone();

    static void sockEventHandler(int s, void* handler, int events);
    static void expire_handler(void* handler);
    static void timeoutSignal(void* handler);

    KoralSockAddr s_in;
    int sd;
    tftphdr* dp;
    int amount;
    bf bfs[2];
    char ackbuf[bufSize];
    int nextone, current;
    int newline, prevchar;
    volatile int errorMark;
    volatile int done;
    int block;
    char* bufp;
    int currentTimeoutId;
    int hailPort;
    int segSize;
    const char* transferMode;
    int reqResent;
    char lastFilename[256];

private:
    void recData();
    void timeout();
    void rw_init();
    void writeit(int length);
    bool write_behind();
    void attachTimeout(unsigned ms);
    void detachTimeout();
    void finish(int code);
    void sendAck();
    void nak();

    // One transfer at a time: where the current one must stop, and whether
    // its timeout fired and was not overtaken by a packet.
    static char* bufEnd;
    static volatile bool expired;
};

#if defined(__i386__)
static_assert(sizeof(TftpHandler) == 4724, "TftpHandler layout");
static_assert(offsetof(TftpHandler, bfs) == 28 && offsetof(TftpHandler, ackbuf) == 2956 &&
                  offsetof(TftpHandler, errorMark) == 4432 && offsetof(TftpHandler, lastFilename) == 4468,
              "TftpHandler layout");
#endif
