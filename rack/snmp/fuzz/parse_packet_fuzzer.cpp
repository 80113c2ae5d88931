// libFuzzer target: arbitrary datagrams into snmp_parse_packet, against the library's
// MIB-II and a few objects of every type, with sets allowed and authentication traps on.
#include "rack/snmp/koral_snmp.h"

#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

// Runs each input as one datagram through snmp_parse_packet. The initializer fills the
// configuration, registers the objects and opens two loopback sockets before the first input.
// Answers leave through one socket and arrive at the other, where they are read and thrown away.
// Values stored by a set stay in the globals, so an input can see what earlier ones left.
uint32_t starttime;

namespace {

int agent = -1;
int sink = -1;
sockaddr_in sink_address;
int32_t number;
// Room for 32 characters and the terminator. set_text keeps to this: n = 32 puts the zero in
// text[32], and n = 33 returns SNMP_GEN_ERR.
char text[33];
uint32_t ticks;

int get_number(snmp_object*, snmp_result* r) { r->integer = number; return 0; }
int set_number(snmp_object*, const void* v, int) { number = *static_cast<const int32_t*>(v); return 0; }
int get_text(snmp_object*, snmp_result* r) { r->text = text; return 0; }
int set_text(snmp_object*, const void* v, int n)
{
    if (n > 32)
        return SNMP_GEN_ERR;
    std::memcpy(text, v, n);
    text[n] = 0;
    return 0;
}
int get_ticks(snmp_object*, snmp_result* r) { r->ticks = &ticks; return 0; }
int get_counter(snmp_object*, snmp_result* r) { r->counter = 12345; return 0; }
// A registered object without a value, which reaches the path that answers noSuchName.
int get_nothing(snmp_object*, snmp_result*) { return SNMP_NO_SUCH_NAME; }

// Refuses communities that begin with 'x', so both paths are reached.
int check(const char* community, void*, int) { return community[0] != 'x'; }

int loopback_socket()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the kernel picks a free one and several fuzzers can run side by
    // side.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

void add(const char* dotted, int access, int type, snmp_get_handler get, snmp_set_handler set)
{
    uint8_t bytes[SNMP_OID_MAX_BYTES];
    int length = snmp_str2oid(bytes, dotted);
    insert_oid(length, bytes, access, type, get, set);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Static because snmp_config keeps pointers to these arrays after the initializer returns.
    static uint8_t object_id[SNMP_OID_MAX_BYTES];
    static uint32_t destinations[8] = {htonl(INADDR_LOOPBACK)};
    starttime = static_cast<uint32_t>(time(nullptr));
    snmp_config.authentication_traps = 1;
    snmp_config.description = "fuzz";
    snmp_config.object_id = object_id;
    snmp_config.object_id_length = snmp_str2oid(object_id, "1.3.6.1.4.1.1234.10");
    snmp_config.trap_enterprise = object_id;
    snmp_config.trap_enterprise_length = snmp_config.object_id_length;
    snmp_config.text_limit = 64;
    snmp_config.trap_destination_count = 1;
    snmp_config.trap_destinations = destinations;
    snmp_config.trap_community = "traps";
    snmp_config.snmp_access = 1;
    mib2_init();
    add("1.3.6.1.4.1.1234.10.1.1.0", SNMP_ACCESS_READ_WRITE, SNMP_TYPE_INTEGER, get_number, set_number);
    add("1.3.6.1.4.1.1234.10.1.2.0", SNMP_ACCESS_READ_WRITE, SNMP_TYPE_TEXT, get_text, set_text);
    add("1.3.6.1.4.1.1234.10.1.3.0", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_TICKS, get_ticks, nullptr);
    add("1.3.6.1.4.1.1234.10.1.4.0", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_COUNTER, get_counter, nullptr);
    add("1.3.6.1.4.1.1234.10.1.5.0", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_INTEGER, get_nothing, nullptr);
    agent = loopback_socket();
    sink = loopback_socket();
    socklen_t length = sizeof sink_address;
    // The kernel chose the port, so it has to be asked for before the sink can pose as the sender.
    getsockname(sink, reinterpret_cast<sockaddr*>(&sink_address), &length);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    snmp_parse_packet(agent, data, static_cast<int>(size), &sink_address, check, 0);
    uint8_t answer[65536];
    // Empties the queue so that answers don't pile up over many runs. MSG_DONTWAIT ends the loop
    // when no answer came, as with a dropped datagram.
    while (recv(sink, answer, sizeof answer, MSG_DONTWAIT) > 0) {
    }
    return 0;
}
