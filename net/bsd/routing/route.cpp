// The routing tables, one head per address family; a domain with a
// routing-table attach hook creates its own.
#include "net/bsd/sys/route.h"

struct radix_node_head* rt_tables[AF_MAX + 1];
