// The daemon's BOOTP client (RFC 951 with the vendor area of RFC 1048): one
// UDP socket on port 68, a broadcast request with a random transaction id,
// and the reply's address, subnet mask and router.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
    BOOTP_MESSAGE_SIZE = 300,
    BOOTP_CLIENT_PORT = 68,
    BOOTP_SERVER_PORT = 67,
    BOOTP_VENDOR_OFFSET = 236,
    BOOTP_FLAG_BROADCAST = 0x8000,
};

// port 0 means 68. The bound socket with broadcast permission, or -1.
int bootp_open(int port);
// The interface's 6-byte Ethernet address into `address`; 1, or 0 when it
// cannot be read or is of another family.
int get_hw_address(const char* interface_name, uint8_t* address);

// The 300-byte request: `secs` since the start, the broadcast flag set so
// that a server answers while the interface has no address yet.
void bootp_build_request(uint8_t* message, uint32_t xid, uint16_t secs, const uint8_t* chaddr);
// A reply to the request `xid` from `chaddr`: at least 300 bytes, op 2,
// same xid and hardware address. 0 fills `address` and, from the vendor
// options (read only within the first 300 bytes), `netmask` and `router`,
// which keep their values when the options are missing or malformed; -1
// for anything else.
int bootp_parse_reply(const uint8_t* data, size_t length, uint32_t xid, const uint8_t* chaddr, uint8_t* address,
                      uint8_t* netmask, uint8_t* router);

// Broadcasts one request from `interface_name` to the server port (0 means
// 67). The xid, or 0 when nothing was sent. The request's hardware address
// is kept for the reply check.
uint32_t bootp_send_request(int sock, int server_port, uint32_t start_time, const char* interface_name);
// Reads one datagram: 0 when it is the reply to `expected_xid`, else -1.
int bootp_receive_reply(int sock, uint32_t expected_xid, uint8_t* address, uint8_t* netmask, uint8_t* router);

// The daemon's BOOTP state.
extern uint32_t bootp_xid;
extern uint32_t bootp_interval;
extern uint32_t bootp_last_request;
