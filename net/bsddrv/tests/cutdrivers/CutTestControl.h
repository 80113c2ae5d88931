// What the cut test drivers answer on their control entry: each keeps its own
// copy of the same plain names, and reports what it sees through them.
#pragma once
#include <stdint.h>

struct CutTestReport {
    int state;                // set by the driver's own init
    const int* stateAddress;  // where its `state` lives
    void* mb;                 // its pointer to the mbuf pool
    void* timerwrapper;       // its pointer to the stack clock
    void* promArea;           // the area its copy of the API is bound to
    int levelCalls;           // bring-up functions of its own that ran
    const char* sharedName;   // what its function `sharedName` answers
};

// Where the drivers' bring-up functions report, in the order they run.
struct CutTestSink {
    void (*append)(void* context, const char* tag);
    void* context;
};

enum CutTestControl : unsigned {
    cutTestReport = 1,         // argument: CutTestReport*
    cutTestSetSink = 2,        // argument: CutTestSink*
    cutTestRegisterLate = 3,   // registers one more function at level 0
};
