/*
 * Builds and sends a TFTP client's packets over a UDP socket, and marks a transfer's shared record
 * as failed. A caller opens a socket, sends a request from its own buffer, then answers with ACK
 * or DATA packets, which are built on the stack. Nothing here receives or waits. The request, ACK
 * and DATA senders do not pass on the result of sendto, so to their caller a failed send looks
 * like a lost packet.
 */
#include "rack/vigild/tftp_client.h"

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rack/lib/area_lock.h"
#include "rack/lib/shared_areas.h"

namespace {

constexpr int lock_attempts = 5;
const char* const mode_names[] = {"octet", "netascii"};

void put16(uint8_t* at, uint16_t value) {
    at[0] = (uint8_t)(value >> 8);
    at[1] = (uint8_t)value;
}

// Sets state 3 (and the error, when given) under the sysstat lock.
int mark_failed(transfer_record* record, const int32_t* error) {
    // Without the lock the record stays as it was, and -1 says that the failure was not recorded.
    if (!lock_get(status_memory, lock_attempts))
        return -1;
    record->state = TRANSFER_FAILED;
    if (error)
        record->error = *error;
    lock_release(status_memory);
    return 0;
}

}  // namespace

int tftp_open() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    // Linux reports an ICMP port-unreachable to an unconnected socket only
    // with IP_RECVERR.
    int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void tftp_close(int socket) { close(socket); }

int tftp_send(int socket, const void* packet, size_t length, const sockaddr_in* server) {
    ssize_t sent = sendto(socket, packet, length, 0, reinterpret_cast<const sockaddr*>(server), sizeof *server);
    return sent == (ssize_t)length ? 0 : -1;
}

int tftp_request(int socket, const sockaddr_in* server, uint8_t* buffer, size_t size, const char* file_name,
                 int opcode, int mode) {
    if ((opcode != TFTP_RRQ && opcode != TFTP_WRQ) || (mode != TFTP_MODE_OCTET && mode != TFTP_MODE_NETASCII))
        return -1;
    // The check above keeps the index inside mode_names, whose order must match the TFTP_MODE_
    // values.
    const char* mode_name = mode_names[mode];
    size_t name_length = strlen(file_name);
    size_t mode_length = strlen(mode_name);
    // Opcode, name, NUL, mode, NUL: "conf" in octet mode takes 2 + 4 + 1 + 5 + 1 = 13 bytes.
    size_t length = 2 + name_length + 1 + mode_length + 1;
    if (length > size)
        return -1;
    put16(buffer, (uint16_t)opcode);
    memcpy(buffer + 2, file_name, name_length + 1);
    memcpy(buffer + 2 + name_length + 1, mode_name, mode_length + 1);
    tftp_send(socket, buffer, length, server);
    return 0;
}

int tftp_ack(int socket, const sockaddr_in* server, uint16_t block) {
    uint8_t packet[TFTP_HEADER_SIZE];
    put16(packet, TFTP_ACK);
    put16(packet + 2, block);
    tftp_send(socket, packet, sizeof packet, server);
    return 0;
}

int tftp_data(int socket, const sockaddr_in* server, const void* data, size_t length, uint16_t block) {
    if (length > TFTP_BLOCK_SIZE)
        return -1;
    uint8_t packet[TFTP_PACKET_SIZE];
    put16(packet, TFTP_DATA);
    put16(packet + 2, block);
    // An empty block goes out as the 4-byte header alone.
    if (length)
        memcpy(packet + TFTP_HEADER_SIZE, data, length);
    tftp_send(socket, packet, length + TFTP_HEADER_SIZE, server);
    return 0;
}

int transfer_abort(int* socket, transfer_record* record, int32_t error) {
    // Closing comes before the lock is tried, so the socket is gone even when -1 is returned.
    if (*socket >= 0)
        tftp_close(*socket);
    *socket = -1;
    return mark_failed(record, &error);
}

// The descriptor comes by value, so the caller must set its own copy to -1 afterwards.
int update_fail(int socket) {
    if (socket >= 0)
        tftp_close(socket);
    return mark_failed(&status_memory->update_transfer, nullptr);
}
