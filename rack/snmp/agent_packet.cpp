// One agent request: decode with net-snmp, check the community, dispatch to the object
// table in OID order, answer with a GetResponse on the program's socket.
#include "rack/snmp/snmp_internal.h"

#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>

namespace koral_snmp {

// The largest UDP payload over IPv4: requests and answers beyond it cannot travel.
constexpr size_t datagram_max = 65507;
// Leaves 255 bytes for the community, as one is kept back for the closing zero.
constexpr size_t community_buffer_size = 256;

// Lets the early returns of snmp_parse_packet release the request; snmp_free_pdu also frees its
// variable list.
struct PduFree {
    void operator()(netsnmp_pdu* pdu) const { snmp_free_pdu(pdu); }
};
using PduPointer = std::unique_ptr<netsnmp_pdu, PduFree>;

// A value to answer with, copied out of the handler at once (handlers may reuse buffers).
struct Value {
    // Tells which of the members below counts; the others keep their defaults. The numbers are
    // long because net-snmp's builders take integers in that width.
    u_char type = ASN_NULL;
    long integer = 0;
    u_long unsigned_value = 0;
    std::string bytes;
    Oid oid_value;
};

// For GETNEXT the name is that of the object found, not the one asked for.
struct Binding {
    Oid name;
    Value value;
};

// On an error, index is the position of the failing variable, counted from 1, or 0 when no single
// variable is to blame. Bindings gathered before the error stay here, but build_response ignores
// them.
struct Outcome {
    long status = SNMP_NO_ERROR;
    long index = 0;
    std::vector<Binding> bindings;
};

// Maps the table's types to wire types, for answers and for checking set values alike. A type
// without a case of its own goes out as a counter.
static u_char asn_type_of(int type)
{
    switch (type) {
    case SNMP_TYPE_INTEGER: return ASN_INTEGER;
    case SNMP_TYPE_TEXT: return ASN_OCTET_STR;
    case SNMP_TYPE_TICKS: return ASN_TIMETICKS;
    case SNMP_TYPE_OID: return ASN_OBJECT_ID;
    default: return ASN_COUNTER;
    }
}

// Calls the get handler; false when the object has no value (the error status in `status`).
static bool read_object(MibEntry& entry, Value& value, long& status)
{
    // Zeroed first, so a pointer or length that the handler leaves alone reads as null or 0 and is
    // caught below.
    snmp_result result{};
    int rc = entry.object.get(&entry.object, &result);
    if (rc != 0) {
        // Only SNMP_GEN_ERR is passed on; other failure codes become "no such name".
        status = rc == SNMP_GEN_ERR ? SNMP_GEN_ERR : SNMP_NO_SUCH_NAME;
        return false;
    }
    value.type = asn_type_of(static_cast<int>(entry.object.type));
    switch (entry.object.type) {
    case SNMP_TYPE_INTEGER: value.integer = result.integer; return true;
    case SNMP_TYPE_COUNTER: value.unsigned_value = result.counter; return true;
    case SNMP_TYPE_TICKS:
        if (result.ticks == nullptr)
            break;
        value.unsigned_value = *result.ticks;
        return true;
    case SNMP_TYPE_TEXT:
        if (result.text == nullptr)
            break;
        // Copies up to the first zero byte, so a text answer can't contain one.
        value.bytes.assign(result.text);
        return true;
    case SNMP_TYPE_OID:
        if (result.length > 0 && decode_oid_bytes(result.oid_bytes, static_cast<size_t>(result.length), value.oid_value))
            return true;
        break;
    }
    // Reached when the handler reported success but gave a null pointer or an OID that is empty or
    // doesn't decode.
    status = SNMP_GEN_ERR;
    return false;
}

// name_length counts subidentifiers, not bytes, so it can serve directly as the end of the range.
static Oid name_of(const netsnmp_variable_list* var) { return Oid(var->name, var->name + var->name_length); }

static void fail(Outcome& out, long status, long index)
{
    out.status = status;
    out.index = index;
}

// Answers GET, or GETNEXT when `next` is set, in request order. The first variable without an
// answer ends the work and turns the whole response into an error.
static void serve_get(netsnmp_pdu& request, bool next, Outcome& out)
{
    long index = 1;
    for (netsnmp_variable_list* var = request.variables; var; var = var->next_variable, ++index) {
        Binding binding;
        long status = SNMP_NO_SUCH_NAME;
        bool found = false;
        if (next) {
            // Objects without a value are stepped over, so a walk goes on past them.
            for (MibEntry* entry = mib_successor(name_of(var)); entry && !found; entry = mib_successor(entry->id)) {
                found = read_object(*entry, binding.value, status);
                binding.name = entry->id;
            }
            // An object that was stepped over may have left SNMP_GEN_ERR here. Running off the end
            // of the table must still report "no such name"; when an object was found, the status
            // isn't read.
            status = SNMP_NO_SUCH_NAME;
        } else if (MibEntry* entry = mib_lookup(name_of(var))) {
            found = read_object(*entry, binding.value, status);
            binding.name = entry->id;
        }
        if (!found)
            return fail(out, status, index);
        out.bindings.push_back(std::move(binding));
    }
}

// Checks a set value against the object: the handler's value and length, or an error status.
static long set_argument(const MibEntry& entry, const netsnmp_variable_list& var, int32_t& integer,
                         std::string& text)
{
    // The sender must use exactly the type that a read of the object would return.
    if (var.type != asn_type_of(static_cast<int>(entry.object.type)))
        return SNMP_BAD_VALUE;
    if (var.type == ASN_OCTET_STR) {
        // Copied by length, so zero bytes inside the text survive; the set handler gets the size
        // with it.
        text.assign(reinterpret_cast<const char*>(var.val.string), var.val_len);
        return SNMP_NO_ERROR;
    }
    // OID objects can't be set, even when the type matches.
    if (var.type == ASN_OBJECT_ID || var.val.integer == nullptr)
        return SNMP_BAD_VALUE;
    long value = *var.val.integer;
    // ASN_INTEGER must fit a signed 32-bit value, the other numeric types an unsigned one. With a
    // 64-bit long, 3000000000 is refused as an integer but accepted as a counter.
    if (var.type == ASN_INTEGER ? (value < INT32_MIN || value > INT32_MAX) : (value < 0 || value > UINT32_MAX))
        return SNMP_BAD_VALUE;
    // The handler gets the same 32 bits in a signed type: a counter value of 3000000000 arrives as
    // -1294967296.
    integer = static_cast<int32_t>(value);
    return SNMP_NO_ERROR;
}

static void serve_set(netsnmp_pdu& request, Outcome& out)
{
    if (snmp_config.snmp_access != 1)
        return fail(out, SNMP_NO_SUCH_NAME, 1); // read-only mode: nothing is writable
    // Everything is checked before the first handler runs, so a request refused for a
    // bad name or value changes nothing.
    long index = 1;
    for (netsnmp_variable_list* var = request.variables; var; var = var->next_variable, ++index) {
        MibEntry* entry = mib_lookup(name_of(var));
        if (!entry || entry->object.access != SNMP_ACCESS_READ_WRITE || entry->object.set == nullptr)
            return fail(out, SNMP_NO_SUCH_NAME, index);
        int32_t integer = 0;
        std::string text;
        if (long status = set_argument(*entry, *var, integer, text))
            return fail(out, status, index);
    }
    // The second pass looks up and converts again instead of keeping results. It can ignore
    // set_argument's status and skip the null check, because the first pass accepted the same
    // variables. A name given twice is set twice, in request order.
    index = 1;
    for (netsnmp_variable_list* var = request.variables; var; var = var->next_variable, ++index) {
        MibEntry* entry = mib_lookup(name_of(var));
        int32_t integer = 0;
        std::string text;
        set_argument(*entry, *var, integer, text);
        int rc = entry->object.type == SNMP_TYPE_TEXT
                     ? entry->object.set(&entry->object, text.c_str(), static_cast<int>(text.size()))
                     : entry->object.set(&entry->object, &integer, sizeof integer);
        // "No such name" and "bad value" from the handler reach the sender; other failures become
        // a general error.
        if (rc != SNMP_NO_ERROR)
            return fail(out, rc == SNMP_NO_SUCH_NAME || rc == SNMP_BAD_VALUE ? rc : SNMP_GEN_ERR, index);
    }
}

// Puts one name and value in front of what the buffer already holds. `data` only borrows from the
// binding, which must live until the call returns; the casts drop const for net-snmp's parameter
// type.
static bool build_value(ReverseBuffer& b, const Binding& binding)
{
    const Value& v = binding.value;
    size_t name_length = binding.name.size();
    u_char* data = nullptr;
    size_t length = 0;
    switch (v.type) {
    case ASN_INTEGER: data = (u_char*)&v.integer; length = sizeof v.integer; break;
    case ASN_COUNTER:
    case ASN_TIMETICKS: data = (u_char*)&v.unsigned_value; length = sizeof v.unsigned_value; break;
    // The length is in bytes, not subidentifiers: with an 8-byte oid, 9 subidentifiers give 72.
    case ASN_OBJECT_ID: data = (u_char*)v.oid_value.data(); length = v.oid_value.size() * sizeof(oid); break;
    case ASN_OCTET_STR: data = (u_char*)v.bytes.data(); length = v.bytes.size(); break;
    }
    return snmp_realloc_rbuild_var_op(&b.data, &b.size, &b.used, 1, binding.name.data(), &name_length, v.type, data,
                                      length) != 0;
}

// GetResponse with the answer's bindings, or on an error with the request's own.
static bool build_response(ReverseBuffer& b, const netsnmp_pdu& request, const Outcome& out, const u_char* community,
                           size_t community_length)
{
    // A successful set also takes the other branch, since its answer repeats the request's
    // variables and serve_set fills no bindings.
    if (out.status == SNMP_NO_ERROR && request.command != SNMP_MSG_SET) {
        // The buffer grows from its end towards its start, so the last binding goes in first to
        // come out in request order.
        for (auto it = out.bindings.rbegin(); it != out.bindings.rend(); ++it)
            if (!build_value(b, *it))
                return false;
    } else {
        std::vector<const netsnmp_variable_list*> vars;
        for (const netsnmp_variable_list* var = request.variables; var; var = var->next_variable)
            vars.push_back(var);
        for (auto it = vars.rbegin(); it != vars.rend(); ++it) {
            size_t name_length = (*it)->name_length;
            if (!snmp_realloc_rbuild_var_op(&b.data, &b.size, &b.used, 1, (*it)->name, &name_length, (*it)->type,
                                            (*it)->val.string, (*it)->val_len))
                return false;
        }
    }
    long reqid = request.reqid;
    long status = out.status;
    long index = out.index;
    // Also built back to front, so the receiver reads request id, status, index, then the
    // bindings. The sequence header must come first, while b.used is still exactly the size of the
    // bindings.
    return asn_realloc_rbuild_sequence(&b.data, &b.size, &b.used, 1, ASN_SEQUENCE | ASN_CONSTRUCTOR, b.used) &&
           asn_realloc_rbuild_int(&b.data, &b.size, &b.used, 1, ASN_INTEGER, &index, sizeof index) &&
           asn_realloc_rbuild_int(&b.data, &b.size, &b.used, 1, ASN_INTEGER, &status, sizeof status) &&
           asn_realloc_rbuild_int(&b.data, &b.size, &b.used, 1, ASN_INTEGER, &reqid, sizeof reqid) &&
           wrap_message(b, 0, SNMP_MSG_RESPONSE, community, community_length);
}

// Gives 1 when the answer was sent, 0 when none could be built within the datagram limit, and -1
// when sendto failed or took fewer bytes.
static int answer(int socket, const netsnmp_pdu& request, Outcome& out, const u_char* community,
                  size_t community_length, const sockaddr_in* sender)
{
    auto message = std::make_unique<ReverseBuffer>();
    if (!build_response(*message, request, out, community, community_length) || message->used > datagram_max) {
        // With an error status the second attempt carries the request's own variables instead of
        // the values that didn't fit.
        out.status = SNMP_TOO_BIG;
        out.index = 0;
        // A fresh buffer, because the first one still holds the bytes of the failed attempt.
        message = std::make_unique<ReverseBuffer>();
        if (!build_response(*message, request, out, community, community_length) || message->used > datagram_max)
            return 0;
    }
    // Never blocks the caller's loop: a full send buffer drops the answer like the network would.
    if (sendto(socket, message->begin(), message->used, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(sender),
               sizeof *sender) != static_cast<ssize_t>(message->used))
        return -1;
    // Counted only once sendto has taken the whole message.
    ++counters.out_packets;
    return 1;
}

} // namespace koral_snmp

using namespace koral_snmp;

// Handles one datagram: community and version first, then the PDU, then the community check, and
// only after that the objects. Gives 0 for a dropped packet, otherwise what answer() returns.
// Calls with unusable arguments return before any counter moves.
extern "C" int snmp_parse_packet(int socket, const uint8_t* datagram, int length, const sockaddr_in* sender,
                                 snmp_community_check check, int)
{
    if (datagram == nullptr || length <= 0 || static_cast<size_t>(length) > datagram_max || sender == nullptr ||
        check == nullptr)
        return 0;
    ensure_library_ready();
    ++counters.in_packets;
    std::vector<u_char> copy(datagram, datagram + length); // net-snmp's parsers take non-const data
    size_t rest = copy.size();
    u_char community[community_buffer_size];
    // Capacity on entry and actual length after the parse. The byte held back guarantees room for
    // the zero written at community[community_length] below.
    size_t community_length = sizeof community - 1;
    long version = -1;
    // Returns where the PDU starts and lowers `rest` to the bytes left, which snmp_pdu_parse then
    // needs.
    u_char* pdu_data = snmp_comstr_parse(copy.data(), &rest, community, &community_length, &version);
    if (pdu_data == nullptr) {
        ++counters.parse_errors;
        return 0;
    }
    // Tested before the PDU is parsed, so another version counts as a bad version and not as a
    // parse error.
    if (version != SNMP_VERSION_1) {
        ++counters.bad_versions;
        return 0;
    }
    PduPointer request(snmp_pdu_create(0));
    if (!request)
        return 0;
    request->version = SNMP_VERSION_1;
    if (snmp_pdu_parse(request.get(), pdu_data, &rest) != 0) {
        ++counters.parse_errors;
        return 0;
    }
    // A community with a zero byte inside would reach the check cut short.
    community[community_length] = '\0';
    // The check gets the type as a distance from GET: GET is 0, GETNEXT 1 and SET 3.
    int pdu_type = request->command - SNMP_MSG_GET;
    if (std::memchr(community, 0, community_length) != nullptr ||
        check(reinterpret_cast<const char*>(community), nullptr, pdu_type) != 1) {
        ++counters.bad_community_names;
        // Only real requests report the failure; a response or trap with a wrong community is just
        // counted and dropped.
        if (pdu_type == SNMP_PDU_GET || pdu_type == SNMP_PDU_GETNEXT || pdu_type == SNMP_PDU_SET)
            authentication_failure();
        return 0;
    }
    Outcome out;
    switch (request->command) {
    case SNMP_MSG_GET: serve_get(*request, false, out); break;
    case SNMP_MSG_GETNEXT: serve_get(*request, true, out); break;
    case SNMP_MSG_SET: serve_set(*request, out); break;
    default: return 0; // not a request
    }
    return answer(socket, *request, out, community, community_length, sender);
}
