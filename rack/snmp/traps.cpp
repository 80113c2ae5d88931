// SNMPv1 traps to the destinations of snmp_config.
#include "rack/snmp/snmp_internal.h"

#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

namespace koral_snmp {

// Builds an SNMPv1 trap once and sends the same bytes to each configured destination. The public
// entry points and authentication_failure all go through send_trap, which has build_trap encode
// the message from back to front and then sends it on one shared socket. Settings are read from
// snmp_config at each trap, so a change takes effect with the next one.
constexpr uint16_t trap_port = 162;
constexpr size_t trap_destinations_max = 8;
// Communities are at most 32 characters in the unit's configuration; never read further.
constexpr size_t trap_community_max = 32;
// At most one authenticationFailure trap per this many seconds, so that a stream of
// bad requests cannot turn into a stream of traps.
constexpr time_t authentication_trap_interval = 1;

// Opens the socket on first use and keeps it. After a failed open fd stays negative, so the next
// call tries again. Being non-blocking, a full send buffer costs a trap instead of stalling the
// caller.
static int trap_socket()
{
    static int fd = -1;
    if (fd < 0)
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return fd;
}

// Returns false as soon as one part fails. The calls run in reverse of the wire order, which is
// enterprise, agent address, generic, specific, time stamp, varbinds; moving one moves the field
// in the message.
static bool build_trap(ReverseBuffer& b, int generic, int specific, const uint8_t* varbinds, size_t length)
{
    // The configuration holds encoded bytes, while the OID builder takes the separate numbers.
    Oid enterprise;
    if (!decode_oid_bytes(snmp_config.trap_enterprise, static_cast<size_t>(snmp_config.trap_enterprise_length),
                          enterprise))
        return false;
    // Its four bytes are copied as they lie in memory, so own_address has to be in network byte
    // order.
    uint32_t agent_address = static_cast<uint32_t>(snmp_config.own_address);
    u_long time_stamp = uptime_ticks();
    // The integer builder expects a long and its size, so the int arguments are widened first.
    long generic_trap = generic;
    long specific_trap = specific;
    const char* community = snmp_config.trap_community ? snmp_config.trap_community : "";
    // With no varbinds only the copy is skipped; the sequence header is still written, with length
    // 0, because the field is mandatory.
    return (length == 0 || b.prepend(varbinds, length)) &&
           asn_realloc_rbuild_sequence(&b.data, &b.size, &b.used, 1, ASN_SEQUENCE | ASN_CONSTRUCTOR, length) &&
           asn_realloc_rbuild_unsigned_int(&b.data, &b.size, &b.used, 1, ASN_TIMETICKS, &time_stamp,
                                           sizeof time_stamp) &&
           asn_realloc_rbuild_int(&b.data, &b.size, &b.used, 1, ASN_INTEGER, &specific_trap, sizeof specific_trap) &&
           asn_realloc_rbuild_int(&b.data, &b.size, &b.used, 1, ASN_INTEGER, &generic_trap, sizeof generic_trap) &&
           asn_realloc_rbuild_string(&b.data, &b.size, &b.used, 1, ASN_IPADDRESS,
                                     reinterpret_cast<const u_char*>(&agent_address), 4) &&
           asn_realloc_rbuild_objid(&b.data, &b.size, &b.used, 1, ASN_OBJECT_ID, enterprise.data(),
                                    enterprise.size()) &&
           wrap_message(b, 0, SNMP_MSG_TRAP, reinterpret_cast<const uint8_t*>(community),
                        strnlen(community, trap_community_max));
}

// Returns how many destinations the trap was handed to, or -1 when it could not be built or there
// is no socket. With no destinations the result is 0.
static int send_trap(int generic, int specific, const uint8_t* varbinds, size_t length)
{
    ReverseBuffer message;
    if (!build_trap(message, generic, specific, varbinds, length) || trap_socket() < 0)
        return -1;
    // A negative count must become 0 before the cast, which would turn it into a huge number.
    size_t count = snmp_config.trap_destination_count < 0 ? 0 : static_cast<size_t>(snmp_config.trap_destination_count);
    if (count > trap_destinations_max)
        count = trap_destinations_max;
    if (snmp_config.trap_destinations == nullptr)
        count = 0;
    int sent = 0;
    for (size_t i = 0; i < count; ++i) {
        // A zero address marks an unused entry; later entries are still served.
        if (snmp_config.trap_destinations[i] == 0)
            continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(trap_port);
        to.sin_addr.s_addr = snmp_config.trap_destinations[i];
        // A failed send is not counted and does not keep the remaining destinations from their
        // copy.
        if (sendto(trap_socket(), message.begin(), message.used, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
            static_cast<ssize_t>(message.used)) {
            ++sent;
            // Counts messages, not events: one trap to three destinations adds 3.
            ++counters.out_traps;
        }
    }
    return sent;
}

void authentication_failure()
{
    static bool sent_before = false;
    static timespec last{};
    if (snmp_config.authentication_traps != 1)
        return;
    timespec now{};
    // The monotonic clock keeps the interval right when the wall clock is set.
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Only whole seconds are compared: after a trap at 10.2 one at 10.9 is dropped and one at 11.0
    // passes. sent_before lets the first through whatever the clock reads.
    if (sent_before && now.tv_sec - last.tv_sec < authentication_trap_interval)
        return;
    // Noted before sending, so a failed attempt uses up the interval too.
    sent_before = true;
    last = now;
    send_trap(SNMP_TRAP_AUTHFAIL, 0, nullptr, 0);
}

} // namespace koral_snmp

using namespace koral_snmp;

extern "C" int snmp_trap_coldstart(void) { return send_trap(SNMP_TRAP_COLDSTART, 0, nullptr, 0); }

// Takes varbinds that are already encoded, without the sequence around the list, which build_trap
// adds.
extern "C" int snmp_trap_build(int generic, int specific, const uint8_t* varbinds, int length)
{
    // A null pointer is accepted with length 0 only.
    if (length < 0 || (length > 0 && varbinds == nullptr))
        return -1;
    return send_trap(generic, specific, varbinds, static_cast<size_t>(length));
}
