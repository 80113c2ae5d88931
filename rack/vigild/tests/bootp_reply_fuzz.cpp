// libFuzzer target: any datagram as the reply to the daemon's BOOTP request,
// checked against the transaction id and hardware address it carries (so
// that the vendor walk is reached) and against another request's.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rack/vigild/bootp_client.h"

namespace {

constexpr size_t xid_offset = 4, chaddr_offset = 28;

uint32_t xid_of(const uint8_t* data) {
    return (uint32_t)data[xid_offset] << 24 | (uint32_t)data[xid_offset + 1] << 16 |
           (uint32_t)data[xid_offset + 2] << 8 | data[xid_offset + 3];
}

void parse(const std::vector<uint8_t>& reply, uint32_t xid, const uint8_t* chaddr) {
    uint8_t address[4] = {}, netmask[4] = {}, router[4] = {};
    int result = bootp_parse_reply(reply.data(), reply.size(), xid, chaddr, address, netmask, router);
    if (result != 0 && result != -1)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // At most what recv hands over; in a buffer of exactly its length.
    std::vector<uint8_t> reply(data, data + (size < BOOTP_MESSAGE_SIZE ? size : BOOTP_MESSAGE_SIZE));
    static const uint8_t other_chaddr[6] = {0x00, 0x80, 0x63, 0x01, 0x02, 0x03};
    parse(reply, 0x12345678, other_chaddr);
    if (reply.size() >= chaddr_offset + 6)
        parse(reply, xid_of(reply.data()), reply.data() + chaddr_offset);
    return 0;
}
