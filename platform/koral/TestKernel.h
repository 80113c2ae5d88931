// What the telecom OS gives KORAL-side objects, for tests in the host32
// build: a PromInterface area whose kernel table is served by the host.
// Printed text is collected, signals run at once, allocation uses malloc,
// PromDb is a small map, and reset requests throw KernelReset.
#pragma once
#include <string>
#include "prom/driverapi/KoralDriverApi.h"

struct KernelReset {
    std::string text;
};

class TestKernel {
public:
    TestKernel();   // binds the API to this kernel's area
    ~TestKernel();

    PromInterface area{};
    KoralKernelInterface table{};
    KernelExecutionSupport execution{};
    std::string printed;
    int allocations = 0;  // blocks currently allocated through the table

    static TestKernel* current;
};
