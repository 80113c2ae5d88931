// Callers of "IPv4Drv": each plain name calls its slot of `ipv4_funcs`.
// Without the table a stub answers 13 (osErrServiceMissing), a null pointer,
// or nothing.
#include "net/bsddrv/exports/ipv4_funcs.h"
#include "net/bsddrv/exports/MissingAnswer.h"
#include "prom/driverapi/KoralDriverApi.h"

const struct ipv4_funcs* _ipv4_funcs_table;

#define IPV4_STUB_(X, n, ret, name, params, args)                            \
    ret name params {                                                       \
        if (_ipv4_funcs_table == nullptr || _ipv4_funcs_table->name == nullptr) \
            return MissingAnswer<ret>::value();                             \
        return _ipv4_funcs_table->name args;                                \
    }
IPV4_FUNCS_SLOTS(IPV4_STUB_, EXPORT_EMPTY_NOTHING_, EXPORT_DATA_NOTHING_, unused)

void inet_libinit() {
    auto* owner = reinterpret_cast<ExportingDriver*>(Koral_driverLookup("IPv4Drv"));
    _ipv4_funcs_table = owner ? static_cast<const struct ipv4_funcs*>(owner->exports) : nullptr;
}

struct in_ifaddrhead* get_in_ifaddrhead() {
    return _ipv4_funcs_table ? _ipv4_funcs_table->in_ifaddrhead : nullptr;
}
u_char* get_inetctlerrmap() { return _ipv4_funcs_table ? _ipv4_funcs_table->inetctlerrmap : nullptr; }
