// BOOTP request and reply on the daemon's port-68 socket.
#include "rack/vigild/bootp_client.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rack/lib/rack_clock.h"
#include "rack/vigild/bound_socket.h"

// Obtains an address by BOOTP in two separate halves. bootp_send_request broadcasts a request,
// remembers the hardware address it carried and returns the transaction id; the caller keeps that
// id and hands it to bootp_receive_reply, which accepts only a datagram that matches both. A new
// request replaces the remembered address. An id of 0 stands for "no request" throughout.
uint32_t bootp_xid = 0;
uint32_t bootp_interval = 0;
uint32_t bootp_last_request = 0;

namespace {

// Opens the vendor area; bootp_parse_reply reads no options without it.
const uint8_t magic_cookie[4] = {99, 130, 83, 99};
// The hardware address that the last request carried.
uint8_t request_chaddr[6];
// Seeding happens once. Seeding again within the same second would restart the same sequence and
// repeat the id.
bool rand_seeded = false;

// The OFFSET_ values are byte positions in the message, whose numbers are in network byte order;
// the OPTION_ values are codes in the vendor area.
enum {
    OP_REQUEST = 1,
    OP_REPLY = 2,
    OFFSET_XID = 4,
    OFFSET_SECS = 8,
    OFFSET_FLAGS = 10,
    OFFSET_YIADDR = 16,
    OFFSET_CHADDR = 28,
    OPTION_PAD = 0,
    OPTION_SUBNET_MASK = 1,
    OPTION_ROUTER = 3,
    OPTION_END = 255,
};

// High byte first, whatever the host's order: 0x8000 becomes 0x80, 0x00.
void put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// Units started together draw different ids: the generator starts from
// the hardware address and the time.
void seed_rand(const uint8_t* chaddr) {
    if (rand_seeded)
        return;
    unsigned seed = static_cast<unsigned>(rack_now());
    // Multiplying at each step makes the position of a byte count, not just its value.
    for (int i = 0; i < 6; ++i)
        seed = seed * 31 + chaddr[i];
    srand(seed);
    rand_seeded = true;
}

}  // namespace

int bootp_open(int port) {
    if (port == 0)
        port = BOOTP_CLIENT_PORT;
    int sock = open_bound_socket(SOCK_DGRAM, port);
    if (sock < 0)
        return -1;
    int on = 1;
    // Without this option the kernel refuses a send to the broadcast address.
    if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
        close(sock);
        return -1;
    }
    return sock;
}

int get_hw_address(const char* interface_name, uint8_t* address) {
    // The socket carries no traffic; the ioctl just needs a descriptor.
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0)
        return 0;
    ifreq request{};
    // The copy stops one short of the field, and the zeroed structure supplies the terminator for
    // a long name.
    strncpy(request.ifr_name, interface_name, IFNAMSIZ - 1);
    int result = ioctl(sock, SIOCGIFHWADDR, &request);
    close(sock);
    // Other families may have addresses of another length, so their bytes are not taken as six
    // Ethernet bytes.
    if (result < 0 || request.ifr_hwaddr.sa_family != ARPHRD_ETHER)
        return 0;
    memcpy(address, request.ifr_hwaddr.sa_data, 6);
    return 1;
}

void bootp_build_request(uint8_t* message, uint32_t xid, uint16_t secs, const uint8_t* chaddr) {
    // Fields not set below, such as the client's own address, must go out as zero.
    memset(message, 0, BOOTP_MESSAGE_SIZE);
    message[0] = OP_REQUEST;
    message[1] = 1;  // Ethernet
    // Length of the hardware address in bytes.
    message[2] = 6;
    uint32_t xid_net = htonl(xid);
    memcpy(message + OFFSET_XID, &xid_net, 4);
    put16(message + OFFSET_SECS, secs);
    put16(message + OFFSET_FLAGS, BOOTP_FLAG_BROADCAST);
    memcpy(message + OFFSET_CHADDR, chaddr, 6);
    memcpy(message + BOOTP_VENDOR_OFFSET, magic_cookie, 4);
}

int bootp_parse_reply(const uint8_t* data, size_t length, uint32_t xid, const uint8_t* chaddr, uint8_t* address,
                      uint8_t* netmask, uint8_t* router) {
    // The length test stands before the first read of data, and covers the fixed offsets used
    // below. An xid of 0 is refused because no request is outstanding.
    if (xid == 0 || length < BOOTP_MESSAGE_SIZE || data[0] != OP_REPLY)
        return -1;
    uint32_t xid_net = htonl(xid);
    if (memcmp(data + OFFSET_XID, &xid_net, 4) != 0 || memcmp(data + OFFSET_CHADDR, chaddr, 6) != 0)
        return -1;
    // Filled before the cookie test, so a reply without vendor options still succeeds with its
    // address alone.
    memcpy(address, data + OFFSET_YIADDR, 4);
    if (memcmp(data + BOOTP_VENDOR_OFFSET, magic_cookie, 4) != 0)
        return 0;
    size_t at = BOOTP_VENDOR_OFFSET + 4;
    while (at < BOOTP_MESSAGE_SIZE) {
        uint8_t code = data[at];
        if (code == OPTION_END)
            break;
        // A pad is a single byte with no length after it.
        if (code == OPTION_PAD) {
            ++at;
            continue;
        }
        // A code in the last byte, 299, has no length byte to read.
        if (at + 1 >= BOOTP_MESSAGE_SIZE)
            break;
        size_t option_length = data[at + 1];
        const uint8_t* value = data + at + 2;
        // The value must end within the message: length 4 fits at 294, as 294 + 2 + 4 = 300, but
        // not at 295.
        if (at + 2 + option_length > BOOTP_MESSAGE_SIZE)
            break;
        // A mask is exactly four bytes. The router option may list several addresses, of which the
        // first is taken.
        if (code == OPTION_SUBNET_MASK && option_length == 4)
            memcpy(netmask, value, 4);
        else if (code == OPTION_ROUTER && option_length >= 4)
            memcpy(router, value, 4);
        // Steps over unknown options too: one at 240 with length 4 leads to 246.
        at += 2 + option_length;
    }
    return 0;
}

uint32_t bootp_send_request(int sock, int server_port, uint32_t start_time, const char* interface_name) {
    if (server_port == 0)
        server_port = BOOTP_SERVER_PORT;
    // The difference is cut to the 16 bits of the field, so 70000 seconds go out as 4464.
    uint16_t secs = static_cast<uint16_t>(static_cast<uint32_t>(rack_now()) - start_time);
    uint8_t chaddr[6] = {};
    // An unreadable address does not stop the request; it goes out with zeros, and the reply must
    // then carry zeros.
    if (!get_hw_address(interface_name, chaddr))
        memset(chaddr, 0, sizeof chaddr);
    seed_rand(chaddr);
    uint32_t xid = 0;
    // rand may return 0, which is reserved for failure, so up to ten draws are made.
    for (int draw = 0; draw < 10 && xid == 0; ++draw)
        xid = static_cast<uint32_t>(rand());
    if (xid == 0)
        return 0;
    uint8_t message[BOOTP_MESSAGE_SIZE];
    bootp_build_request(message, xid, secs, chaddr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(server_port));
    server.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (sendto(sock, message, sizeof message, 0, reinterpret_cast<sockaddr*>(&server), sizeof server) !=
        static_cast<ssize_t>(sizeof message))
        return 0;
    // Kept only after a complete send, so a failed one leaves the previous address in place.
    memcpy(request_chaddr, chaddr, sizeof chaddr);
    return xid;
}

int bootp_receive_reply(int sock, uint32_t expected_xid, uint8_t* address, uint8_t* netmask, uint8_t* router) {
    uint8_t message[BOOTP_MESSAGE_SIZE];
    // A datagram is used up even when it is then refused; one shorter than 300 bytes fails the
    // length test in bootp_parse_reply.
    ssize_t got = recv(sock, message, sizeof message, 0);
    // A longer datagram is cut to its first 300 bytes; recv reports the cut length.
    if (got < 0)
        return -1;
    return bootp_parse_reply(message, static_cast<size_t>(got), expected_xid, request_chaddr, address, netmask,
                             router);
}
