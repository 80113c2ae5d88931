// "MultiCastBootEthernetDriver": the raw Ethernet transport's driver shell.
#pragma once
#include "mcboot/transport/TransportShell.h"
#include "mcboot/transport/ether/TransmitEtherAccess.h"

class MultiCastBootEthernetDriver : public MultiCastBootTransport<TransmitEtherAccess> {};
