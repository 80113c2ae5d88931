// The loaded test image's checks of the stack environment that netboot left:
// the five export words of "bsdEnv", the running stack clock, the time of day
// that fails cleanly, the socket drivers, the interface list that "RoutingTable"
// names to "bsdEnv", and the cut test drivers' own state.
#include "net/bsd/env/bsd_kvm.h"
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/if_ether.h"
#include "net/bsddrv/tests/cutdrivers/CutTestControl.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {
// The clock check below wants 50000 microseconds a tick, so 500000 / 50000 gives the ten.
constexpr uint32_t tickWaitUs = 500000;  // ten stack ticks

// Hands `ok` back so that callers can write `expect(...) && ok`. With the call on the left, a
// check still runs and prints after an earlier one has failed.
bool expect(bool ok, const char* what) {
    Koral_driverPrintf("TESTIMAGE: %s %s\n", what, ok ? "ok" : "WRONG");
    return ok;
}

// `mbData` is the pool address that "bsdEnv" exports; a driver passes when its own `mb` holds that
// address, its state has the expected value and at least one of its bring-up functions ran.
bool checkDriverStates(uint32_t mbData) {
    struct Expect {
        const char* name;
        int state;
    };
    // The last two come from one object linked twice: its init adds 1 when `name[9]` is '1', so
    // "cutTwice.0" reports 300 and "cutTwice.1" reports 301.
    const Expect drivers[] = {{"cutTestA", 111}, {"cutTestB", 222}, {"cutTwice.0", 300}, {"cutTwice.1", 301}};
    const int* addresses[4] = {};
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        // A missing driver, a missing control entry or a nonzero answer leaves `found` false, and
        // the driver is printed as WRONG.
        KoralDriver* d = Koral_driverLookup(drivers[i].name);
        CutTestReport report{};
        bool found = d && d->control && d->control(0, cutTestReport, &report) == 0;
        addresses[i] = report.stateAddress;
        bool own = found && report.state == drivers[i].state &&
                   reinterpret_cast<uintptr_t>(report.mb) == mbData && report.levelCalls > 0;
        // Equal plain names must still be separate variables, so the address is compared with
        // those of the drivers before it: for i = 3, with entries 0, 1 and 2.
        for (int j = 0; j < i; ++j)
            own = own && addresses[j] != report.stateAddress;
        Koral_driverPrintf("TESTIMAGE: %s state %d levels %d %s\n", drivers[i].name, report.state,
                           report.levelCalls, own ? "own" : "WRONG");
        ok = ok && own;
    }
    return ok;
}
// "_ifnet" through the symbol service of "bsdEnv" (open 100, control 101),
// then every interface on the list.
bool listInterfaces(KoralDriver* env) {
    bsd_kvm_open_args plain{};
    // A negative index means that the open failed; `unknown` then becomes -1 and the check below
    // fails without a control call or a close.
    int index = env->open(100, &plain, nullptr, nullptr);
    // The entry with the null name ends the list.
    struct bsd_kvm_nlist list[] = {{"_ifnet", 0, 0}, {nullptr, 0, 0}};
    bsd_kvm_cmd_args args{};
    args.nl = list;
    int unknown = index >= 0 ? env->control(index, 101, &args) : -1;
    if (index >= 0)
        env->close(index);
    if (!expect(unknown == 0 && list[0].n_value != 0, "_ifnet"))
        return false;
    auto* head = reinterpret_cast<struct ifnethead*>(list[0].n_value);
    int count = 0;
    // The limit of 32 ends the walk even if the links form a loop.
    for (struct ifnet* ifp = TAILQ_FIRST(head); ifp && count < 32; ifp = TAILQ_NEXT(ifp, if_link), ++count) {
        // With the 0x8000 flag set, a short is negative; going through uint16_t prints 0x8043
        // where sign extension would give 0xffff8043.
        Koral_driverPrintf("TESTIMAGE: if %s%d index %d type %d mtu %d flags 0x%x\n", ifp->if_name, ifp->if_unit,
                           ifp->if_index, ifp->if_type, (int)ifp->if_mtu, (unsigned)(uint16_t)ifp->if_flags);
        if (ifp->if_type == IFT_ETHER) {
            // The cast relies on the ifnet lying at the start of its ethercom, which is why the
            // type is tested first.
            const u_char* mac = reinterpret_cast<struct ethercom*>(ifp)->ac_enaddr;
            Koral_driverPrintf("TESTIMAGE: if %s%d mac %02x:%02x:%02x:%02x:%02x:%02x\n", ifp->if_name, ifp->if_unit,
                               mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        }
    }
    return expect(count > 0, "interface list");
}
}  // namespace

bool stackImageChecks() {
    // The driver record is read as an array of 32-bit words, some of which are themselves
    // addresses, so this works only where pointers have 32 bits.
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
    // The stack advances the count while this function spins; without volatile the compiler could
    // read `clock[2]` once and miss the change.
    auto* clock = reinterpret_cast<volatile const int32_t*>(env[14]);
    Koral_driverPrintf("TESTIMAGE: tick %d hz %d\n", clock[0], clock[1]);
    ok = expect(clock[0] == 50000 && clock[1] == 20, "clock") && ok;
    int32_t first = clock[2];
    uint32_t start = Koral_driverGetTimerUsValue();
    // Ends at the first change of the count or when the time is up; in the second case `second`
    // equals `first` and the check fails.
    while (clock[2] == first && Koral_driverGetTimerUsValue() - start < tickWaitUs) {
    }
    int32_t second = clock[2];
    Koral_driverPrintf("TESTIMAGE: ticks %d then %d\n", first, second);
    ok = expect(second > first, "ticks growing") && ok;
    uint32_t timeOfDay[2] = {};
    int result = Koral_driverGettimeofday(timeOfDay);
    Koral_driverPrintf("TESTIMAGE: gettimeofday %d\n", result);
    // The expected answer is the failure: 0 would be reported as WRONG.
    ok = expect(result == -1, "time of day") && ok;
    // Through "sockDrv": the internet domain has UDP and TCP sockets.
    const struct {
        int type;
        const char* what;
    } kinds[] = {{2, "a UDP socket"}, {1, "a TCP socket"}};
    for (const auto& kind : kinds) {
        int s = KoralDriverSocket_socket(2, kind.type, 0);
        Koral_driverPrintf("TESTIMAGE: socket(2, %d, 0) %s\n", kind.type, s >= 0 ? "open" : "refused");
        ok = expect(s >= 0, kind.what) && ok;
        if (s >= 0)
            KoralDriverSocket_close(s);
    }
    ok = listInterfaces(reinterpret_cast<KoralDriver*>(const_cast<uint32_t*>(env))) && ok;
    // The driver check stands left of `&&` so that its lines are printed whatever the earlier
    // results were.
    return checkDriverStates(env[11]) && ok;
}
