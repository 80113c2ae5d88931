// "lo": a driver with the channel interface of an Ethernet port that sends
// every frame straight back to its own clients.
#pragma once
#include "prom/driverapi/PromInterface.h"

void loop_publish(PromInterface* bsp);
