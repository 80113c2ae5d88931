// hosted_minboot: minboot's kernel, drivers and Linux-derived stack as a
// Linux process, its Ethernet ports on taps, driven by the test control
// (platform/hosted/prom/TestControl.h) with minboot's services
// (MinbootServices.cpp). See HostedPromProgram.h for the options.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "net/linux/include/icmp.h"
#include "net/linux/include/ip.h"
#include "platform/hosted/prom/HostedPromProgram.h"
#include "platform/hosted/TapEthernet.h"
#include "platform/hosted/prom/TapPorts.h"
#include "platform/hosted/prom/TestControl.h"
#include "platform/koral/mcclient/MulticastClient.h"
#include "prom/kernel/Cpu.h"
#include "prom/kernel/PromVariant.h"

// The variant also sets the size of promDbArea below, so a build for another variant stops here.
static_assert(PromVariant::isMinboot, "hosted_minboot is built as minboot");

namespace {

// The memory areas main hands to the PROM program: 24 MB of work area and 64 KB of instruction
// area, with the database area sized by the variant. They are static, so they start zeroed and
// last as long as the process.
alignas(8) uint8_t workArea[24 << 20];
alignas(8) uint8_t instructionArea[64 << 10];
alignas(8) uint8_t promDbArea[PromVariant::promDbAreaSize];

// The printed name is made from the member's own name, so the two cannot drift apart:
// IP_COUNTER(IpInDiscards) becomes {"IpInDiscards", &ip_statistics.IpInDiscards}.
#define IP_COUNTER(name) {#name, &ip_statistics.name}
#define ICMP_COUNTER(name) {#name, &icmp_statistics.name}

// Holds a pointer to the live counter, not a copy, so printing shows the value at that moment.
struct Counter {
    const char* name;
    const uint32_t* value;
};

// Rows are printed in this order. IpReasmGivenBack is a variable outside ip_statistics, so its row
// is written out by hand.
const Counter counters[] = {
    IP_COUNTER(IpInReceives), IP_COUNTER(IpInHdrErrors), IP_COUNTER(IpInAddrErrors), IP_COUNTER(IpForwDatagrams),
    IP_COUNTER(IpInUnknownProtos), IP_COUNTER(IpInDiscards), IP_COUNTER(IpInDelivers), IP_COUNTER(IpOutRequests),
    IP_COUNTER(IpOutDiscards), IP_COUNTER(IpOutNoRoutes), IP_COUNTER(IpReasmTimeout), IP_COUNTER(IpReasmReqds),
    IP_COUNTER(IpReasmOKs), IP_COUNTER(IpReasmFails), IP_COUNTER(IpFragOKs), IP_COUNTER(IpFragFails),
    IP_COUNTER(IpFragCreates), {"IpReasmGivenBack", &ip_reasm_given_back},
    ICMP_COUNTER(IcmpInMsgs), ICMP_COUNTER(IcmpInErrors), ICMP_COUNTER(IcmpInDestUnreachs),
    ICMP_COUNTER(IcmpInTimeExcds), ICMP_COUNTER(IcmpInParmProbs), ICMP_COUNTER(IcmpInSrcQuenchs),
    ICMP_COUNTER(IcmpInRedirects), ICMP_COUNTER(IcmpInEchos), ICMP_COUNTER(IcmpInEchoReps),
    ICMP_COUNTER(IcmpInTimestamps), ICMP_COUNTER(IcmpInTimestampReps), ICMP_COUNTER(IcmpInAddrMasks),
    ICMP_COUNTER(IcmpInAddrMaskReps), ICMP_COUNTER(IcmpOutMsgs), ICMP_COUNTER(IcmpOutErrors),
    ICMP_COUNTER(IcmpOutDestUnreachs), ICMP_COUNTER(IcmpOutTimeExcds), ICMP_COUNTER(IcmpOutParmProbs),
    ICMP_COUNTER(IcmpOutSrcQuenchs), ICMP_COUNTER(IcmpOutRedirects), ICMP_COUNTER(IcmpOutEchos),
    ICMP_COUNTER(IcmpOutEchoReps), ICMP_COUNTER(IcmpOutTimestamps), ICMP_COUNTER(IcmpOutTimestampReps),
    ICMP_COUNTER(IcmpOutAddrMasks), ICMP_COUNTER(IcmpOutAddrMaskReps),
};

alignas(8) char clientRing[12 << 20];
// Filled in by main while it reads the options and applied to the ports only later, in
// runMulticastClient.
TapImpairmentSettings impairment;

// DUP,REORDER,SEED or DUP,REORDER,SEED,DELAY,DELAY_US (percentages, microseconds).
bool parseImpairment(const char* text, TapImpairmentSettings& settings) {
    // These match the %llu conversions exactly, whatever types the settings use for the two
    // values.
    unsigned long long seed = 0;
    unsigned long long delayMicros = 0;
    TapImpairmentSettings parsed;
    int fields = sscanf(text, "%u,%u,%llu,%u,%llu", &parsed.duplicatePercent, &parsed.reorderPercent, &seed,
                        &parsed.delayPercent, &delayMicros);
    // Delay percentage and delay time come together or not at all: "5,10,1" reads 3 fields and
    // "5,10,1,20,300" reads 5, but "5,10,1,20" reads 4 and is refused.
    if (fields != 3 && fields != 5)
        return false;
    parsed.seed = seed;
    parsed.delayMicros = delayMicros;
    // Copied only once the whole text is accepted, so a refused one leaves the earlier settings in
    // place.
    settings = parsed;
    return true;
}

void printCounters() {
    for (const Counter& c : counters)
        TestControl::reply("%s %u", c.name, unsigned(*c.value));
}

// The loaded system of a multicast run: the client, waiting in the board's
// halt; the process ends with its verdict, after the stack's counters.
void runMulticastClient() {
    constexpr unsigned waitMs = 120000;
    MulticastClientOptions o{clientRing, sizeof clientRing, waitMs, waitMs, false, false, cpuHalt};
    // Port numbers run from 0 without gaps here: the first null port ends the loop. Without an
    // active impairment no port is touched.
    for (unsigned n = 0; impairment.active() && TapPorts::port(n); ++n)
        TapPorts::port(n)->impair(impairment);
    // The client is given cpuHalt to wait in, so interrupts are enabled before it runs.
    cpuEnableInterrupts();
    bool ok = multicastClientRun(o);
    printCounters();
    fflush(stdout);
    // Ends the process, so this loader never returns to its caller; status 0 means the client
    // succeeded.
    exit(ok ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
    TestControl::setCounters(printCounters);
    // --mcclient: the loaded system is the multicast test client, not the test
    // control; --impair DUP,REORDER,SEED[,DELAY,DELAY_US]: the tap knob's
    // percentages (and delay) on every port.
    void (*loader)() = nullptr;
    // Options handled here are squeezed out of argv in place. kept starts at 1 to preserve the
    // program name and never passes i, so no unread argument is overwritten. "prog --mcclient
    // --impair 5,10,1 x" leaves "prog x" and kept = 2.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--mcclient") == 0) {
            loader = runMulticastClient;
        } else if (strcmp(argv[i], "--impair") == 0 && i + 1 < argc && parseImpairment(argv[i + 1], impairment)) {
            ++i;
        } else {
            argv[kept++] = argv[i];
        }
    }
    // Entries from kept onward are leftovers, so the count marks the end of the list. A null
    // loader means that --mcclient was not given.
    return HostedPromProgram::run(kept, argv,
                                  {workArea, sizeof workArea, instructionArea, sizeof instructionArea, promDbArea,
                                   sizeof promDbArea},
                                  loader);
}
