// The agent's object table: one entry per registered object instance, in OID order.
#include "rack/snmp/snmp_internal.h"

#include <cstring>
#include <map>
#include <memory>

namespace koral_snmp {

// Keeps the registered objects in one map keyed by sub-identifiers, whose vector comparison is OID
// order. The C entry points check the length, then insert_oid stores through mib_insert and
// mib_find_oid decodes and looks up. Being a function-local static, the map exists from its first
// use, even during static initialisation.
static std::map<Oid, std::unique_ptr<MibEntry>>& table()
{
    static std::map<Oid, std::unique_ptr<MibEntry>> entries;
    return entries;
}

MibEntry* mib_lookup(const Oid& id)
{
    auto found = table().find(id);
    return found == table().end() ? nullptr : found->second.get();
}

// Strictly greater than `id`, which need not be registered. A prefix sorts before its extensions,
// so 1.3.6.1.2.1.1 leads to 1.3.6.1.2.1.1.1.0.
MibEntry* mib_successor(const Oid& id)
{
    auto next = table().upper_bound(id);
    return next == table().end() ? nullptr : next->second.get();
}

static bool known_type(int type)
{
    return type == SNMP_TYPE_INTEGER || type == SNMP_TYPE_TEXT || type == SNMP_TYPE_TICKS ||
           type == SNMP_TYPE_OID || type == SNMP_TYPE_COUNTER;
}

bool mib_insert(const uint8_t* bytes, size_t length, int access, int type, snmp_get_handler get,
                snmp_set_handler set)
{
    Oid id;
    // Decoding comes first because it also bounds `length` by SNMP_OID_MAX_BYTES, which the memcpy
    // below relies on. A null `set` is accepted.
    if (!decode_oid_bytes(bytes, length, id) || get == nullptr || !known_type(type) ||
        (access != SNMP_ACCESS_READ_ONLY && access != SNMP_ACCESS_READ_WRITE))
        return false;
    if (table().count(id) != 0)
        return false;
    auto entry = std::make_unique<MibEntry>();
    std::memcpy(entry->bytes, bytes, length);
    entry->id = id;
    // The object points into its own entry's bytes, so an entry must not be copied or moved; the
    // unique_ptr keeps its address fixed.
    entry->object = snmp_object{static_cast<intptr_t>(length), entry->bytes, access, type, get, set};
    table().emplace(std::move(id), std::move(entry));
    return true;
}

} // namespace koral_snmp

using namespace koral_snmp;

extern "C" int insert_oid(int length, const uint8_t* oid_bytes, int access, int type, snmp_get_handler get,
                          snmp_set_handler set)
{
    // Tested before the cast, which would turn -1 into a huge size.
    if (length <= 0)
        return 0;
    return mib_insert(oid_bytes, static_cast<size_t>(length), access, type, get, set) ? 1 : 0;
}

// Matches the whole OID only. The pointer leads to the live entry, so a handler the caller
// replaces there takes effect in the table.
extern "C" snmp_object* mib_find_oid(int length, const uint8_t* oid_bytes)
{
    Oid id;
    if (length <= 0 || !decode_oid_bytes(oid_bytes, static_cast<size_t>(length), id))
        return nullptr;
    MibEntry* entry = mib_lookup(id);
    return entry ? &entry->object : nullptr;
}
