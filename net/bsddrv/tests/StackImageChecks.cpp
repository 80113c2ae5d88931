// The loaded test image's checks of the stack environment that netboot left:
// the five export words of "bsdEnv", the running stack clock, the time of day
// that fails cleanly, and the cut test drivers' own state.
#include "net/bsddrv/tests/cutdrivers/CutTestControl.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {
constexpr uint32_t tickWaitUs = 500000;  // ten stack ticks

bool expect(bool ok, const char* what) {
    Koral_driverPrintf("TESTIMAGE: %s %s\n", what, ok ? "ok" : "WRONG");
    return ok;
}

bool checkDriverStates(uint32_t mbData) {
    struct Expect {
        const char* name;
        int state;
    };
    const Expect drivers[] = {{"cutTestA", 111}, {"cutTestB", 222}, {"cutTwice.0", 300}, {"cutTwice.1", 301}};
    const int* addresses[4] = {};
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        KoralDriver* d = Koral_driverLookup(drivers[i].name);
        CutTestReport report{};
        bool found = d && d->control && d->control(0, cutTestReport, &report) == 0;
        addresses[i] = report.stateAddress;
        bool own = found && report.state == drivers[i].state &&
                   reinterpret_cast<uintptr_t>(report.mb) == mbData && report.levelCalls > 0;
        for (int j = 0; j < i; ++j)
            own = own && addresses[j] != report.stateAddress;
        Koral_driverPrintf("TESTIMAGE: %s state %d levels %d %s\n", drivers[i].name, report.state,
                           report.levelCalls, own ? "own" : "WRONG");
        ok = ok && own;
    }
    return ok;
}
}  // namespace

bool stackImageChecks() {
    auto* env = reinterpret_cast<const uint32_t*>(Koral_driverLookup("bsdEnv"));
    if (!expect(env != nullptr, "bsdEnv"))
        return false;
    bool ok = true;
    for (int word = 11; word <= 15; ++word)
        ok = expect(env[word] != 0, "export word") && ok;
    auto* mbData = reinterpret_cast<const uint32_t*>(env[11]);
    Koral_driverPrintf("TESTIMAGE: mb_data %d/%d sizes %d %d %d %d %d\n", mbData[41], mbData[42], mbData[15],
                       mbData[16], mbData[17], mbData[18], mbData[19]);
    ok = expect(mbData[41] == 1536 && mbData[42] == 6144, "pool limits") && ok;
    ok = expect(mbData[15] == 256 && mbData[16] == 2048 && mbData[17] == 213 && mbData[18] == 236 &&
                    mbData[19] == 212,
                "mbuf sizes") &&
         ok;
    auto* clock = reinterpret_cast<volatile const int32_t*>(env[14]);
    Koral_driverPrintf("TESTIMAGE: tick %d hz %d\n", clock[0], clock[1]);
    ok = expect(clock[0] == 50000 && clock[1] == 20, "clock") && ok;
    int32_t first = clock[2];
    uint32_t start = Koral_driverGetTimerUsValue();
    while (clock[2] == first && Koral_driverGetTimerUsValue() - start < tickWaitUs) {
    }
    int32_t second = clock[2];
    Koral_driverPrintf("TESTIMAGE: ticks %d then %d\n", first, second);
    ok = expect(second > first, "ticks growing") && ok;
    uint32_t timeOfDay[2] = {};
    int result = Koral_driverGettimeofday(timeOfDay);
    Koral_driverPrintf("TESTIMAGE: gettimeofday %d\n", result);
    ok = expect(result == -1, "time of day") && ok;
    return checkDriverStates(env[11]) && ok;
}
