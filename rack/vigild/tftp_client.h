// The daemon's TFTP client (RFC 1350, "octet" mode): one packet at a time
// on a non-blocking main loop, which receives on the socket itself.
#pragma once
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include "rack/lib/sysstat.h"

enum {
    TFTP_RRQ = 1,
    TFTP_WRQ = 2,
    TFTP_DATA = 3,
    TFTP_ACK = 4,
    TFTP_ERROR = 5,
    TFTP_MODE_OCTET = 0,
    TFTP_MODE_NETASCII = 1,
    TFTP_PORT = 69,
    TFTP_BLOCK_SIZE = 512,
    TFTP_HEADER_SIZE = 4,
    TFTP_PACKET_SIZE = TFTP_HEADER_SIZE + TFTP_BLOCK_SIZE,
};

// A UDP socket on any local address and a port the system picks, with
// ICMP errors reported to recvfrom (ECONNREFUSED); -1 on failure.
int tftp_open();
void tftp_close(int socket);
// One sendto: 0 sent, -1 failed.
int tftp_send(int socket, const void* packet, size_t length, const sockaddr_in* server);
// Builds a read (1) or write (2) request in `buffer` and sends it; -1 when
// the opcode or mode is unknown or the request does not fit.
int tftp_request(int socket, const sockaddr_in* server, uint8_t* buffer, size_t size, const char* file_name,
                 int opcode, int mode);
int tftp_ack(int socket, const sockaddr_in* server, uint16_t block);
// -1 when length exceeds 512.
int tftp_data(int socket, const sockaddr_in* server, const void* data, size_t length, uint16_t block);

// Closes *socket and sets it to -1; under the sysstat lock sets the record
// to state 3 with `error`. -1 when the lock was not taken.
int transfer_abort(int* socket, transfer_record* record, int32_t error);
// Closes the socket; under the lock sets the update to state 3, its error
// unchanged.
int update_fail(int socket);
