// "MultiCastBootUdpDriver": the UDP multicast transport's driver shell.
#pragma once
#include "mcboot/transport/TransportShell.h"
#include "mcboot/transport/udp/TransmitAccess.h"

class MultiCastBootUdpDriver : public MultiCastBootTransport<TransmitAccess> {};
