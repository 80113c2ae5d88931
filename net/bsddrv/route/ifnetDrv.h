// The driver "IfNet", published with "RoutingTable" by its publish function.
#pragma once

void ifnet_publish();
