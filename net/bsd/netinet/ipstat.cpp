// The IP layer's counters.
#include "net/bsd/netinet/ipstat.h"

struct ipstat ipstat;
