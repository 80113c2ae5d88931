// What the test stack drivers of the socket tests answer on their control entry.
#pragma once
#include <stdint.h>

enum TestDomainControl : unsigned {
    testDomainComplete = 1,   // completes the pending stream connections
    testRouteMessages = 2,    // argument: TestRouteCapture*, the routing messages written so far
    testRouteFailSends = 3,   // argument: int*, non-zero makes routing-socket sends fail
};

struct TestRouteCapture {
    unsigned char bytes[4096];
    int length;  // bytes of all messages, one after the other
    int count;   // messages
};
