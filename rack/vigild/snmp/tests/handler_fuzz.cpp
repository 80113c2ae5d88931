// libFuzzer target: the agent's get and set handlers, the community check
// and the traps with arbitrary OID tails under .10, types and values.
// Input: selector byte, tail length byte, the tail's encoded bytes, then
// the value bytes.
#include <signal.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "rack/lib/config_defaults.h"
#include "rack/lib/console_log.h"
#include "rack/lib/rack_clock.h"
#include "rack/lib/shared_areas.h"
#include "rack/vigild/filter_trap.h"
#include "rack/vigild/snmp/mib_groups.h"
#include "rack/vigild/snmp/mib_object.h"
#include "rack/vigild/snmp/snmp_agent.h"

namespace {

sysconfig config_area;
sysstat status_area;

const snmp_get_handler gets[] = {general_get, inputs_get,   outputs_get, temperature_get,
                                 humidity_get, mains_get,   messages_get, filters_get,
                                 users_get,    aux_get,     chipcard_get, ups_get};
const snmp_set_handler sets[] = {general_set, inputs_set, outputs_set,   temperature_set, humidity_set,
                                 mains_set,   messages_set, filters_set, sys_contact_set, sys_name_set,
                                 sys_location_set};
constexpr size_t get_count = sizeof gets / sizeof gets[0];
constexpr size_t set_count = sizeof sets / sizeof sets[0];

// Reads what a get left, as the library would for the object's type.
void consume(const snmp_object& object, const snmp_result& result) {
    snmp_object* registered = mib_find_oid((int)object.length, object.oid);
    if (registered == nullptr)
        return;
    volatile size_t sink = 0;
    if (registered->type == SNMP_TYPE_TEXT && result.text)
        sink = strlen(result.text);
    else if (registered->type == SNMP_TYPE_TICKS && result.ticks)
        sink = *result.ticks;
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    console_device = "/dev/null";
    rack_clock_source = [] { return time_t(1700000000); };  // ages of objects repeat from run to run
    signal(SIGHUP, SIG_IGN);   // the handlers signal the daemon, which is this process
    signal(SIGPWR, SIG_IGN);
    config_memory = &config_area;
    status_memory = &status_area;
    init_config_defaults(1);
    config_area.snmp_access = 1;
    if (snmp_agent_init() != 0 || mib2_init() != 0 || !replace_system_callbacks() || !register_mib_groups())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    uint8_t selector = data[0];
    size_t tail_length = data[1] % 32;
    data += 2;
    size -= 2;
    if (tail_length > size)
        tail_length = size;
    int prefix_length = 0;
    const uint8_t* prefix = enterprise_prefix(&prefix_length);
    uint8_t oid[SNMP_OID_MAX_BYTES];
    memcpy(oid, prefix, (size_t)prefix_length);
    memcpy(oid + prefix_length, data, tail_length);
    snmp_object object{prefix_length + (intptr_t)tail_length, oid, SNMP_ACCESS_READ_WRITE, SNMP_TYPE_INTEGER,
                       nullptr, nullptr};
    // The value: at least an int32_t, and a zero byte behind the text as the library gives it.
    std::vector<uint8_t> value(data + tail_length, data + size);
    int value_length = (int)value.size();
    value.resize(value.size() + sizeof(int32_t) + 1, 0);

    if (selector < get_count) {
        snmp_result result{};
        if (gets[selector](&object, &result) == 0)
            consume(object, result);
    } else if (selector < get_count + set_count) {
        sets[selector - get_count](&object, value.data(), value_length);
    } else if (selector == get_count + set_count) {
        std::string community(reinterpret_cast<const char*>(value.data()));
        check_community(community.c_str(), nullptr, (int)(tail_length % 6));
    } else if (selector == get_count + set_count + 1) {
        int32_t number = mib_set_integer(value.data());
        send_filter_trap(number, reinterpret_cast<const char*>(value.data()));
    } else {
        send_access_trap((int)(selector - get_count - set_count - 2));
    }
    return 0;
}
