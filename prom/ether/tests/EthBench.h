// The kernel side of the Ethernet drivers' test benches: the test kernel
// with timeouts and interrupt handlers that the test fires by hand, a timer
// that moves on with every read, and the printed text.
#pragma once
#include <stdint.h>
#include <map>
#include <string>
#include <vector>
#include "platform/koral/TestKernel.h"

struct TimeoutEntry {
    KoralSignalFunction once = nullptr;
    KoralPeriodicFunction periodic = nullptr;
    void* argument = nullptr;
    unsigned ms = 0;
    bool running = false;
};

class EthBench {
public:
    EthBench();
    ~EthBench();

    // The timer interrupt's work, by hand.
    void firePeriodic();      // every running periodic timeout once
    int fireLinkTimeouts();   // every armed one-shot timeout; how many ran
    int oneShotsArmed() const;
    int periodicsAttached() const;
    // An interrupt on the line: its handlers and its C trap entry.
    void interrupt(int line);
    int handlersOn(int line) const;

    bool printed(const std::string& text) const { return kernel.printed.find(text) != std::string::npos; }
    size_t count(const std::string& text) const;

    TestKernel kernel;
    std::map<int, TimeoutEntry> timeouts;
    std::map<int, std::vector<std::pair<KoralSignalFunction, void*>>> irqHandlers;
    std::map<int, void (*)()> cTrapHandlers;  // minboot's per-line entries
    uint32_t microseconds = 0;
    unsigned microsecondsPerRead = 1;

    static EthBench* current;
};

// Frame buffer blocks for a kind's physAllocate, dropped by the next bench.
void* ethBenchAllocate(uint32_t bytes);
