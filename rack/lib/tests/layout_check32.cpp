// The shared records compiled for the unit's own i386 ABI: their
// static_asserts must hold there as in the native build.
#include "rack/lib/sysconfig.h"
#include "rack/lib/sysstat.h"
