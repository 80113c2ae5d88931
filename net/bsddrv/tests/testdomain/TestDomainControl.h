// What the test stack drivers of the socket tests answer on their control entry.
#pragma once
#include <stdint.h>

enum TestDomainControl : unsigned {
    testDomainComplete = 1,   // completes the pending stream connections
};
