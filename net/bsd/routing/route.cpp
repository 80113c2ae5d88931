// The routing tables, one head per address family; a domain with a
// routing-table attach hook creates its own.
#include "net/bsd/sys/route.h"
#include "net/bsd/sys/domain.h"
#include "net/bsd/sys/radix.h"
#include "net/bsddrv/exports/sol.h"
#include <string.h>

struct radix_node_head* rt_tables[AF_MAX + 1];

void route_init(void) {
    rn_init();
    for (struct domain* dom = get_domains(); dom; dom = dom->dom_next)
        if (dom->dom_rtattach && dom->dom_family >= 0 && dom->dom_family <= AF_MAX)
            dom->dom_rtattach(reinterpret_cast<void**>(&rt_tables[dom->dom_family]), dom->dom_rtoffset);
}

void route_zero_statics(void) { memset(rt_tables, 0, sizeof rt_tables); }
