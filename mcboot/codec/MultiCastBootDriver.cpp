// The transports' common base: an interface only (its header), delivered as
// an object module of its own for the KORAL side.
#include "mcboot/codec/MultiCastBootDriver.h"
