// "sockDrv"'s socket calls for minboot's test services, the driver opened
// on first use.
#pragma once
#include "prom/driverapi/SockOps.h"

sock_ops& sockDrvCalls();
