// A small agent built on the layer the way vigild uses it: its own UDP socket, the
// configuration record, enterprise objects, a replaced sysName set handler and traps
// encoded backwards. Scenario tests drive it through standard input:
//   trap N TEXT      enterprise-specific trap N with (index, text) varbinds
//   access 0|1       SNMP-ACCESS (0 = read only)
//   authtraps 0|1    authenticationFailure traps
//   quit
// and read its standard output: "ready", "sysname TEXT", "trap N sent to K".
#include "rack/snmp/koral_snmp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// Runs a single-threaded poll loop over a UDP socket and standard input: datagrams go to
// snmp_parse_packet with check as the community test, and text lines go to command. main fills
// snmp_config first, then sets up the library's objects and its own, and wraps the sysName set
// handler before it prints "ready". The get handlers answer from the static values that the set
// handlers change. Traps leave through snmp_trap_build, with varbinds encoded from the last to the
// first.
uint32_t starttime;

namespace {

const char* read_community = "public";
const char* write_community = "private";
// 32 characters and the terminator, which matches the most that the trap code reads of a
// community.
char trap_community[33] = "traps";
std::string enterprise = "1.3.6.1.4.1.1234.10";

int32_t mode_value = 1;
// Each row holds the 32 characters that set_description accepts, plus the terminator.
char descriptions[3][33] = {"first", "second", "third"};
uint32_t changed_at = 0;
uint32_t change_count = 7;
// name_set calls through this pointer, so main must fill it before installing name_set.
snmp_set_handler library_name_set;

// Returns 1 to admit the request. The two communities do not overlap: "private" may set but not
// read, and "public" may read but not set.
int check(const char* community, void*, int pdu_type)
{
    if (pdu_type == SNMP_PDU_GET || pdu_type == SNMP_PDU_GETNEXT)
        return std::strcmp(community, read_community) == 0;
    if (pdu_type == SNMP_PDU_SET)
        return std::strcmp(community, write_community) == 0;
    return 0;
}

// The last encoded byte equals the row number because rows 1 to 3 are below 128 and so take a
// single byte. A row of 128 or more would need another way.
int row_of(const snmp_object* object) { return object->oid[object->length - 1]; }

// A getter must fill the result member that belongs to the type it is registered with: text,
// integer, ticks or counter.
int get_version(snmp_object*, snmp_result* r) { r->text = "koral test agent 1.0"; return 0; }
int get_mode(snmp_object*, snmp_result* r) { r->integer = mode_value; return 0; }
// The value must point to an int32_t. Anything outside 1 to 3 is refused before mode_value
// changes, so a failed set leaves the old mode.
int set_mode(snmp_object*, const void* value, int)
{
    int32_t v = *static_cast<const int32_t*>(value);
    if (v < 1 || v > 3)
        return SNMP_GEN_ERR;
    mode_value = v;
    return 0;
}
int get_description(snmp_object* o, snmp_result* r) { r->text = descriptions[row_of(o) - 1]; return 0; }
int set_description(snmp_object* o, const void* value, int length)
{
    // The length leaves out the terminator, so 32 is the largest that still leaves room for it in
    // 33 bytes.
    if (length > 32)
        return SNMP_GEN_ERR;
    std::memcpy(descriptions[row_of(o) - 1], value, length);
    // The value is copied by length, so without this zero a shorter text would keep the tail of
    // the old one: "ab" over "second" would read "abcond".
    descriptions[row_of(o) - 1][length] = 0;
    return 0;
}
int get_since(snmp_object*, snmp_result* r)
{
    // The result carries a pointer, so the value has to outlive this call.
    static uint32_t ticks;
    // Ticks are hundredths of a second, but the clock is read in whole seconds: 3 seconds give
    // 300.
    ticks = (static_cast<uint32_t>(time(nullptr)) - changed_at) * 100;
    r->ticks = &ticks;
    return 0;
}
int get_count(snmp_object*, snmp_result* r) { r->counter = change_count; return 0; }
// Registered like any other object but fails on every read, which lets a test see the error path
// of a getter.
int get_missing(snmp_object*, snmp_result*) { return SNMP_NO_SUCH_NAME; }

// Lets the replaced handler do the set and reports only a success. The printed text comes from
// snmp_config.name, so it shows what is in force and not the raw request value.
int name_set(snmp_object* object, const void* value, int length)
{
    int rc = library_name_set(object, value, length);
    if (rc == 0)
        std::printf("sysname %s\n", snmp_config.name);
    return rc;
}

bool add(const std::string& suffix, int access, int type, snmp_get_handler get, snmp_set_handler set)
{
    uint8_t bytes[SNMP_OID_MAX_BYTES];
    int length = snmp_str2oid(bytes, (enterprise + suffix).c_str());
    // A text that does not encode gives length 0 and never reaches insert_oid.
    return length > 0 && insert_oid(length, bytes, access, type, get, set) != 0;
}

bool register_objects()
{
    // The chain stops at the first object that fails, and main then exits with 1.
    bool ok = add(".1.1.0", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_TEXT, get_version, nullptr) &&
              add(".1.2.0", SNMP_ACCESS_READ_WRITE, SNMP_TYPE_INTEGER, get_mode, set_mode) &&
              add(".1.3.0", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_INTEGER, get_missing, nullptr);
    for (int row = 1; row <= 3; ++row)
        ok = ok && add(".2.1.1.2." + std::to_string(row), SNMP_ACCESS_READ_WRITE, SNMP_TYPE_TEXT, get_description,
                       set_description);
    // Columns 4 and 5 exist for row 1 only, unlike the descriptions, so a GETNEXT walk meets
    // columns of unequal length.
    return ok && add(".2.1.1.4.1", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_TICKS, get_since, nullptr) &&
           add(".2.1.1.5.1", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_COUNTER, get_count, nullptr);
}

// The filter trap's shape: (.7.1.1.1.n, INTEGER n) then (.7.1.1.2.n, text).
int send_filter_trap(int number, const char* text)
{
    uint8_t work[512];
    // The encoders start at the last byte and move towards the front, so the text varbind is built
    // first though it comes second in the trap.
    uint8_t* end = work + sizeof work - 1;
    std::string n = std::to_string(number);
    uint8_t* p = snmp_octet_string(end, text);
    p = snmp_oid(p, (enterprise + ".7.1.1.2." + n).c_str());
    p = snmp_sequence(p, end);
    // Marks where the index varbind ends, so that its sequence length leaves out the text varbind
    // behind it.
    uint8_t* second_end = p;
    p = snmp_integer(p, number, 0);
    p = snmp_oid(p, (enterprise + ".7.1.1.1." + n).c_str());
    p = snmp_sequence(p, second_end);
    // p is the free byte in front of the data, so the data starts at p + 1 and is end - p bytes
    // long: 41 for number 3 and text "hi".
    return snmp_trap_build(6, number, p + 1, static_cast<int>(end - p));
}

// Ends the program with status 2 on a malformed address, so callers use the result without a
// check. The address is in network byte order, as snmp_config takes it.
sockaddr_in address_of(const char* text, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, text, &a.sin_addr) != 1) {
        std::fprintf(stderr, "bad address %s\n", text);
        std::exit(2);
    }
    return a;
}

void command(char* line, bool& running)
{
    int value = 0;
    char text[64] = "";
    // Both items must match, so "trap 5" without a text does nothing. %63s stops at white space,
    // which makes TEXT a single word that fits the 64 bytes.
    if (std::sscanf(line, "trap %d %63s", &value, text) == 2) {
        // The count is -1 when the trap could not be built or no socket could be opened.
        std::printf("trap %d sent to %d\n", value, send_filter_trap(value, text));
    } else if (std::sscanf(line, "access %d", &value) == 1) {
        snmp_config.snmp_access = value;
        std::printf("access %d\n", value);
    } else if (std::sscanf(line, "authtraps %d", &value) == 1) {
        snmp_config.authentication_traps = value;
        std::printf("authtraps %d\n", value);
    } else if (std::strncmp(line, "quit", 4) == 0) {
        running = false;
    }
}

} // namespace

// snmp_test_agent LISTEN-ADDRESS PORT OWN-ADDRESS [TRAP-DESTINATION...]
int main(int argc, char** argv)
{
    starttime = static_cast<uint32_t>(time(nullptr));
    changed_at = starttime;
    // Output to a pipe is fully buffered by default; line buffering lets the driving test see each
    // line at once.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s listen-address port own-address [trap-destination...]\n", argv[0]);
        return 2;
    }
    // snmp_config keeps pointers to these two arrays, hence the static storage.
    static uint8_t object_id[SNMP_OID_MAX_BYTES];
    static uint32_t destinations[8];
    int destination_count = 0;
    // Destinations past the eighth are dropped; the trap sender uses at most eight as well.
    for (int i = 4; i < argc && destination_count < 8; ++i)
        destinations[destination_count++] = address_of(argv[i], 0).sin_addr.s_addr;
    snmp_config.authentication_traps = 0;
    snmp_config.description = "koral test agent";
    snmp_config.object_id = object_id;
    snmp_config.object_id_length = snmp_str2oid(object_id, enterprise.c_str());
    snmp_config.trap_enterprise = object_id;
    snmp_config.trap_enterprise_length = snmp_config.object_id_length;
    snmp_config.contact = strdup("operator");
    snmp_config.name = strdup("rack-1");
    snmp_config.location = strdup("hall 2");
    snmp_config.text_limit = 64;
    snmp_config.trap_destination_count = destination_count;
    snmp_config.trap_destinations = destinations;
    snmp_config.own_address = address_of(argv[3], 0).sin_addr.s_addr;
    snmp_config.trap_community = trap_community;
    snmp_config.snmp_access = 1;

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in listen_at = address_of(argv[1], static_cast<uint16_t>(std::atoi(argv[2])));
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&listen_at), sizeof listen_at) != 0) {
        std::perror("bind");
        return 1;
    }
    // The library's objects have to exist before the sysName lookup below can succeed.
    if (mib2_init() != 0 || !register_objects())
        return 1;
    // 1.3.6.1.2.1.1.5.0 in encoded form. The length is passed separately because the final zero
    // byte is part of the OID.
    snmp_object* name = mib_find_oid(8, reinterpret_cast<const uint8_t*>("\x2b\x06\x01\x02\x01\x01\x05\x00"));
    if (name == nullptr)
        return 1;
    // Saved before the replacement; in the other order name_set would call itself without end.
    library_name_set = name->set;
    name->set = name_set;
    std::printf("coldstart sent to %d\n", snmp_trap_coldstart());
    std::printf("ready\n");

    bool running = true;
    char line[256];
    while (running) {
        // Rebuilt on each pass with revents at zero, so after an interrupted poll neither branch
        // below runs.
        pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, 1000) < 0 && errno != EINTR)
            return 1;
        if (fds[0].revents & POLLIN) {
            uint8_t datagram[1800];
            sockaddr_in sender{};
            socklen_t sender_length = sizeof sender;
            ssize_t n = recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&sender), &sender_length);
            if (n > 0)
                snmp_parse_packet(fd, datagram, static_cast<int>(n), &sender, check, 0);
        }
        // POLLHUP counts too: when the test closes its end, fgets returns null and the loop ends.
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            if (fgets(line, sizeof line, stdin) == nullptr)
                break;
            command(line, running);
        }
    }
    close(fd);
    return 0;
}
