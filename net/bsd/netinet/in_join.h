// The join of the two Internet drivers at bring-up level 1: "InetProtos"
// hands its transport switch to "IPv4Drv", which answers with its own domain
// and export table.
#pragma once
#include "net/bsd/sys/domain.h"
#include "net/bsd/netinet/ipv4_funcs.h"

struct ipua_join {
    struct domain* domain;  // in: the transport domain; out: "IPv4Drv"'s inetdomain
    const void* exports;    // out: ipv4_funcs
    void* du;               // the transport driver's ipua_du
};

#if defined(__i386__)
static_assert(sizeof(struct ipua_join) == 12, "the join record is three words");
#endif

enum : int { inetswEntries = 6 };
enum : unsigned { ipv4OpenJoin = 1, ipv4OpenUnitCount = 2, ipv4OpenSetUnit = 3 };
constexpr int ipv4JoinAnswer = 0x10000;

// "IPv4Drv": its domain, the join and the open commands.
extern struct domain inetdomain;
extern const struct ipv4_funcs ipv4_funcs;
void in_proto_zero_statics(void);
int ipv4_join(struct ipua_join* join);
// "InetProtos": the transport domain.
struct domain* ippc_get_domain();
