// Client bindings: made by the program for a request, or copied out of an answer.
#include "rack/snmp/snmp_internal.h"
#include "rack/snmp/client_varbind.h"

#include <cstdlib>
#include <cstring>

namespace koral_snmp {

// One allocation per binding: the public part first, then what its pointers point at.
struct VarbindBox {
    // Must stay the first member: free_bindings casts a binding's address back to its box, so a
    // list may hold only bindings made by new_box.
    snmp_varbind binding;
    snmp_objid id;
    union {
        int32_t integer;
        uint32_t unsigned_value;
        snmp_string string;
        snmp_objid oid_value;
        uint8_t address[4];
    } value;
    // Second allocation, used for string values only. It stays null for the other types, and free
    // accepts null.
    uint8_t* bytes;
};

// Limit for strings the program supplies through snmp_varbind_make; strings from an answer are not
// measured against it.
constexpr int32_t string_max = 65535;

static VarbindBox* new_box(const oid* name, size_t count)
{
    if (count > SNMP_OID_MAX_SUBIDS)
        return nullptr;
    // The zeroed box is relied on later: next and bytes are null, and type 0 with a null value
    // already means a value that is not carried.
    auto* box = static_cast<VarbindBox*>(std::calloc(1, sizeof(VarbindBox)));
    if (box == nullptr)
        return nullptr;
    box->binding.oid = &box->id;
    box->id.count = static_cast<int32_t>(count);
    for (size_t i = 0; i < count; ++i)
        box->id.subid[i] = static_cast<uint32_t>(name[i]);
    return box;
}

static bool set_string(VarbindBox* box, const uint8_t* data, size_t length)
{
    // The extra byte holds a terminator that length does not count. An empty string therefore gets
    // a one-byte block and a non-null data pointer.
    box->bytes = static_cast<uint8_t*>(std::malloc(length + 1));
    if (box->bytes == nullptr)
        return false;
    if (length)
        std::memcpy(box->bytes, data, length);
    box->bytes[length] = 0;
    box->value.string = snmp_string{static_cast<int32_t>(length), box->bytes};
    box->binding.value = &box->value.string;
    return true;
}

void free_bindings(snmp_varbind* list)
{
    while (list) {
        auto* box = reinterpret_cast<VarbindBox*>(list);
        // The link lies inside the box, so it is read before the box is freed.
        list = list->next;
        std::free(box->bytes);
        std::free(box);
    }
}

// Returns null only when the binding can't be made: a name of more than 128 subids or no memory. A
// value of an unsupported type or an unfitting size still gives a binding with its name, so
// copy_answer keeps the rest of the response.
snmp_varbind* binding_from_answer(const netsnmp_variable_list& var)
{
    VarbindBox* box = new_box(var.name, var.name_length);
    if (box == nullptr)
        return nullptr;
    snmp_varbind& b = box->binding;
    switch (var.type) {
    case ASN_INTEGER:
        b.type = SNMP_VALUE_INTEGER;
        box->value.integer = static_cast<int32_t>(*var.val.integer);
        b.value = &box->value.integer;
        break;
    case ASN_TIMETICKS:
    case ASN_COUNTER:
    case ASN_GAUGE:
        b.type = var.type == ASN_TIMETICKS ? SNMP_VALUE_TICKS : var.type == ASN_COUNTER ? SNMP_VALUE_COUNTER
                                                                                       : SNMP_VALUE_GAUGE;
        // All three types are unsigned 32-bit numbers that net-snmp keeps in a long. The cast
        // keeps the low 32 bits, so where long has 32 bits a stored -1 reads as 4294967295.
        box->value.unsigned_value = static_cast<uint32_t>(*var.val.integer);
        b.value = &box->value.unsigned_value;
        break;
    case ASN_OCTET_STR:
        b.type = SNMP_VALUE_STRING;
        if (!set_string(box, var.val.string, var.val_len)) {
            // The box is not linked to a list yet and its next is null, so this frees just this
            // one.
            free_bindings(&b);
            return nullptr;
        }
        break;
    case ASN_OBJECT_ID: {
        // val_len counts bytes, not subids: with 8-byte oid elements, 80 bytes are 10 subids.
        size_t count = var.val_len / sizeof(oid);
        if (count > SNMP_OID_MAX_SUBIDS)
            break;
        b.type = SNMP_VALUE_OID;
        box->value.oid_value.count = static_cast<int32_t>(count);
        for (size_t i = 0; i < count; ++i)
            box->value.oid_value.subid[i] = static_cast<uint32_t>(var.val.objid[i]);
        b.value = &box->value.oid_value;
        break;
    }
    case ASN_IPADDRESS:
        // Leaving here keeps type 0 and a null value, so the four-byte copy below never runs on
        // another length.
        if (var.val_len != 4)
            break;
        b.type = SNMP_VALUE_IPADDRESS;
        std::memcpy(box->value.address, var.val.string, 4);
        b.value = box->value.address;
        break;
    case ASN_NULL: b.type = SNMP_VALUE_NULL; break;
    default: break; // type 0: a value this interface does not carry
    }
    return &b;
}

// Adds one binding to the PDU, widening 32-bit numbers to the long-sized types net-snmp expects.
// snmp_pdu_add_variable copies name and value, so the local arrays may go out of scope. A false
// result makes snmp_request drop the whole PDU.
bool add_to_request(netsnmp_pdu* pdu, const snmp_varbind& b)
{
    oid name[SNMP_OID_MAX_SUBIDS];
    for (int32_t i = 0; i < b.oid->count; ++i)
        name[i] = b.oid->subid[i];
    size_t count = static_cast<size_t>(b.oid->count);
    long integer = 0;
    u_long unsigned_value = 0;
    oid value_id[SNMP_OID_MAX_SUBIDS];
    // Converted before the type is known, but read only in the string and hex cases.
    const snmp_string* text = static_cast<const snmp_string*>(b.value);
    switch (b.type) {
    case SNMP_VALUE_INTEGER:
        integer = *static_cast<const int32_t*>(b.value);
        return snmp_pdu_add_variable(pdu, name, count, ASN_INTEGER, &integer, sizeof integer) != nullptr;
    case SNMP_VALUE_TICKS:
    case SNMP_VALUE_COUNTER:
    case SNMP_VALUE_GAUGE:
        unsigned_value = *static_cast<const uint32_t*>(b.value);
        return snmp_pdu_add_variable(pdu, name, count,
                                     b.type == SNMP_VALUE_TICKS ? ASN_TIMETICKS
                                     : b.type == SNMP_VALUE_COUNTER ? ASN_COUNTER : ASN_GAUGE,
                                     &unsigned_value, sizeof unsigned_value) != nullptr;
    case SNMP_VALUE_STRING:
    case SNMP_VALUE_HEX:
        // Both types go out as the same octet string. The difference is not transmitted:
        // binding_from_answer reports such a value as SNMP_VALUE_STRING.
        return snmp_pdu_add_variable(pdu, name, count, ASN_OCTET_STR, text->data,
                                     static_cast<size_t>(text->length)) != nullptr;
    case SNMP_VALUE_OID: {
        const auto* id = static_cast<const snmp_objid*>(b.value);
        for (int32_t i = 0; i < id->count; ++i)
            value_id[i] = id->subid[i];
        return snmp_pdu_add_variable(pdu, name, count, ASN_OBJECT_ID, value_id,
                                     static_cast<size_t>(id->count) * sizeof(oid)) != nullptr;
    }
    case SNMP_VALUE_IPADDRESS:
        return snmp_pdu_add_variable(pdu, name, count, ASN_IPADDRESS, b.value, 4) != nullptr;
    default: return snmp_pdu_add_variable(pdu, name, count, ASN_NULL, nullptr, 0) != nullptr;
    }
}

} // namespace koral_snmp

using namespace koral_snmp;

// Copies the value into a new, unlinked binding; the caller may link several through next before
// snmp_request takes them over. For SNMP_VALUE_NULL the value argument is ignored.
extern "C" snmp_varbind* snmp_varbind_make(const char* dotted, const void* value, int type)
{
    Oid id;
    if (!parse_dotted(dotted, id))
        return nullptr;
    if (type != SNMP_VALUE_NULL && value == nullptr)
        return nullptr;
    VarbindBox* box = new_box(id.data(), id.size());
    if (box == nullptr)
        return nullptr;
    snmp_varbind& b = box->binding;
    b.type = type;
    bool made = true;
    switch (type) {
    case SNMP_VALUE_INTEGER:
        box->value.integer = *static_cast<const int32_t*>(value);
        b.value = &box->value.integer;
        break;
    case SNMP_VALUE_TICKS:
    case SNMP_VALUE_COUNTER:
    case SNMP_VALUE_GAUGE:
        box->value.unsigned_value = *static_cast<const uint32_t*>(value);
        b.value = &box->value.unsigned_value;
        break;
    case SNMP_VALUE_STRING:
    case SNMP_VALUE_HEX: {
        const auto* text = static_cast<const snmp_string*>(value);
        // The order matters: set_string runs only once the length and pointer have passed. Length
        // 65535 is accepted and 65536 refused; length 0 may come with null data.
        made = text->length >= 0 && text->length <= string_max && (text->length == 0 || text->data != nullptr) &&
               set_string(box, text->data, static_cast<size_t>(text->length));
        break;
    }
    case SNMP_VALUE_OID: {
        const auto* source = static_cast<const snmp_objid*>(value);
        // At least two subids, because the encoding packs the first two into one number.
        made = source->count >= 2 && source->count <= SNMP_OID_MAX_SUBIDS;
        if (made) {
            // Copies the full array whatever count says, so value must point to a complete
            // snmp_objid.
            box->value.oid_value = *source;
            b.value = &box->value.oid_value;
        }
        break;
    }
    case SNMP_VALUE_IPADDRESS:
        std::memcpy(box->value.address, value, 4);
        b.value = box->value.address;
        break;
    case SNMP_VALUE_NULL: break;
    default: made = false;
    }
    if (!made) {
        free_bindings(&b);
        return nullptr;
    }
    return &b;
}

extern "C" int snmp_pdu_free(snmp_answer* answer)
{
    if (answer == nullptr)
        return 0;
    // The bindings go first, since the answer holds the only pointer to them. copy_answer also
    // uses this call to drop a partly filled answer.
    free_bindings(answer->bindings);
    std::free(answer);
    return 1;
}
