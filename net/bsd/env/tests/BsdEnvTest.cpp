/*
 * Checks the exported record of the "bsdEnv" driver and what is reached through it: the words a
 * client copies, the start functions, and the open, close and control calls for kernel memory.
 * Each test starts from the fixture's freshly initialised environment and calls the driver through
 * bsdEnvDrv, as a client would. The start functions report through the shared trace string, so
 * their order can be compared as text. Symbol records and the library pointers are globals that
 * outlive a test, so the tests reset or restore them where it matters.
 */
#include "net/bsd/env/bsd_kvm.h"
#include "net/bsd/env/tests/EnvFixture.h"
#include <string>
#include <vector>

namespace {

std::string trace;
void record(void* tag) { trace += static_cast<const char*>(tag); }

using BsdEnv = EnvTest;

TEST_F(BsdEnv, RecordCarriesTheFiveExportWords) {
    EXPECT_STREQ(bsdEnvDrv.driver.driverName, "bsdEnv");
    EXPECT_EQ(bsdEnvDrv.mb_data, &mb_data);
    EXPECT_EQ(bsdEnvDrv.callout1, &_bsdENVgruuk_callout1);
    EXPECT_EQ(bsdEnvDrv.callout2, &_bsdENVgruuk_callout2);
    EXPECT_EQ(bsdEnvDrv.timerwrapper, &_bsdENVgruuk_timerwrapper);
    EXPECT_EQ(bsdEnvDrv.funcs->bsdenv_initf, _bsdenv_initf);
    EXPECT_EQ(_bsdENVgruuk_callout1.timeout, timeout);
    EXPECT_EQ(_bsdENVgruuk_callout2.callout_stop, callout_stop);
    // Read as a plain array of pointers, which pins the positions and not just the field names:
    // mb_data in word 11 and funcs in word 15.
    auto* words = reinterpret_cast<void* const*>(&bsdEnvDrv);
    EXPECT_EQ(words[11], &mb_data);
    EXPECT_EQ(words[15], &funcs);
}

TEST_F(BsdEnv, LibinitCopiesTheWordsOrSaysThereIsNoBsdEnv) {
    // Cleared first, so the values found afterwards must have been written by bsdenv_libinit.
    mb = nullptr;
    _bsdENVgruuk_tw = nullptr;
    bsdenv_libinit();
    EXPECT_EQ(mb, &mb_data);
    EXPECT_EQ(_bsdENVgruuk_cc1, &_bsdENVgruuk_callout1);
    EXPECT_EQ(_bsdENVgruuk_cc2, &_bsdENVgruuk_callout2);
    EXPECT_EQ(_bsdENVgruuk_tw, &_bsdENVgruuk_timerwrapper);
    EXPECT_EQ(_bsdENVgruuk_funcs, &funcs);
    EXPECT_EQ(kernel.printed, "");

    // With no driver to find, the call must report it and leave the pointers as they were, which
    // is why mb is pointed at a separate object.
    kernel.area.deviceDrivers = nullptr;
    struct mb_data other {};
    mb = &other;
    bsdenv_libinit();
    EXPECT_EQ(kernel.printed, "no bsdEnv\n");
    EXPECT_EQ(mb, &other);
    mb = &mb_data;
}

TEST_F(BsdEnv, StartRunsLevelsInOrderLastRegisteredFirstAndNeverLevel16) {
    trace.clear();
    bsdenv_initf(record, const_cast<char*>("a0 "), 0);
    bsdenv_initf(record, const_cast<char*>("a4 "), 4);
    bsdenv_initf(record, const_cast<char*>("b4 "), 4);
    // Levels 16 and -1 lie just outside the range 0 to 15, so five of the seven functions run.
    bsdenv_initf(record, const_cast<char*>("b16 "), 16);
    bsdenv_initf(record, const_cast<char*>("neg "), -1);
    bsdenv_initf(record, const_cast<char*>("b0 "), 0);
    bsdenv_initf(record, const_cast<char*>("c15 "), 15);
    // Taken after the registrations, so the difference below counts only what the start itself
    // frees.
    int allocated = kernel.allocations;
    ASSERT_EQ(bsdenv_start(), 0);
    EXPECT_EQ(trace, "b0 a0 b4 a4 c15 ");
    EXPECT_EQ(kernel.printed, "");
    EXPECT_EQ(kernel.allocations, allocated - 5) << "each record is freed after its call";

    // The clock runs from the start: 20 Hz from a 50 ms periodic timeout.
    EXPECT_EQ(periodicMs, 50u);
    // The id that the fixture's attachPeriodic returned; it must be passed on to the start call.
    EXPECT_EQ(startedId, 10007);
    EXPECT_EQ(startedMs, 50u);

    trace.clear();
    bsdenv_initf(record, const_cast<char*>("late "), 0);
    clockTicks(3);
    EXPECT_EQ(trace, "") << "a function registered after the start is never called";
}

TEST_F(BsdEnv, OpenTakesAnInstanceOnlyForAKernelMemoryHandle) {
    bsd_kvm_open_args plain{};
    std::vector<int> opened;
    for (int i = 0; i < 100; ++i) {
        int index = bsdEnvDrv.driver.open(100, &plain, nullptr, nullptr);
        ASSERT_EQ(index, i);
        opened.push_back(index);
    }
    EXPECT_EQ(bsdEnvDrv.driver.open(100, &plain, nullptr, nullptr), -2) << "the 101st open";
    EXPECT_EQ(bsdEnvDrv.driver.close(42), 0);
    // The table is full except for entry 42. The next open can return 42 only if this failed open
    // gave it back.
    EXPECT_EQ(bsdEnvDrv.driver.open(150, nullptr, nullptr, nullptr), -2) << "150 takes the entry, then frees it";
    EXPECT_EQ(bsdEnvDrv.driver.open(100, &plain, nullptr, nullptr), 42);
    for (int index : opened)
        bsdEnvDrv.driver.close(index);
    // Index 100 is one past the last entry, 99.
    EXPECT_EQ(bsdEnvDrv.driver.close(100), 0);
    EXPECT_EQ(bsdEnvDrv.driver.close(5), 0) << "a free entry is ignored";

    // The table is empty again here, so these two are refused for their first argument and not for
    // lack of an entry.
    EXPECT_EQ(bsdEnvDrv.driver.open(99, &plain, nullptr, nullptr), -2);
    EXPECT_EQ(bsdEnvDrv.driver.open(201, &plain, nullptr, nullptr), -2);

    char errbuf[32] = {};
    bsd_kvm_open_args all{"kernel", "core", "swap", 0, errbuf};
    EXPECT_EQ(bsdEnvDrv.driver.open(100, &all, nullptr, nullptr), -2);
    EXPECT_STREQ(errbuf, "No Such file or directory");
    EXPECT_EQ(bsdEnvDrv.driver.open(100, &plain, nullptr, nullptr), 0) << "the failed open freed its entry";
    bsdEnvDrv.driver.close(0);
}

TEST_F(BsdEnv, KernelMemoryCommandsAndSymbols) {
    // The symbol table is global, so records of earlier tests are dropped. The records below are
    // static because the table links them through their own next field.
    bsd_kvm_reset_symbols();
    static bsd_kvm_symbol ifnet{"_ifnet", 2, 0x1234, nullptr};
    static bsd_kvm_symbol rtstat{"_rtstat", 2, 0x2000, nullptr};
    static bsd_kvm_symbol tables{"_rt_tables", 2, 0x3000, nullptr};
    static bsd_kvm_symbol newer{"_rtstat", 5, 0x2222, nullptr};
    // Two names in one chain: "ab" and "ba" have the same exclusive-or.
    static bsd_kvm_symbol ab{"ab", 1, 1, nullptr}, ba{"ba", 1, 2, nullptr};
    // Command 201 works with index 0 before anything is open, unlike the commands further down,
    // which need an open handle.
    for (bsd_kvm_symbol* s : {&ifnet, &rtstat, &tables, &ab, &ba})
        EXPECT_EQ(bsdEnvDrv.driver.control(0, 201, s), 0);
    EXPECT_EQ(bsdEnvDrv.driver.control(100, 201, &newer), -1) << "index outside the table";
    EXPECT_EQ(bsdEnvDrv.driver.control(0, 201, &newer), 0);
    EXPECT_EQ(ab.next, &ba) << "a new name is appended to its chain";

    bsd_kvm_open_args plain{};
    int index = bsdEnvDrv.driver.open(100, &plain, nullptr, nullptr);
    ASSERT_GE(index, 0);
    // The list ends at the null name. The 9s show that an unknown name has its type and value
    // overwritten with zero.
    bsd_kvm_nlist list[] = {{"_ifnet", 9, 9}, {"_nothing", 9, 9}, {"_rtstat", 0, 0}, {"ba", 0, 0}, {nullptr, 0, 0}};
    bsd_kvm_cmd_args args{};
    args.nl = list;
    // One of the four names, "_nothing", is unknown, and the result is 1.
    EXPECT_EQ(bsdEnvDrv.driver.control(index, 101, &args), 1);
    EXPECT_EQ(list[0].n_type, 2);
    EXPECT_EQ(list[0].n_value, 0x1234u);
    EXPECT_EQ(list[1].n_type, 0);
    EXPECT_EQ(list[1].n_value, 0u);
    EXPECT_EQ(list[2].n_type, 5) << "a name added again replaces the old record";
    EXPECT_EQ(list[2].n_value, 0x2222u);
    EXPECT_EQ(list[3].n_value, 2u);

    const char source[] = "kernel bytes";
    char copy[sizeof source] = {};
    args.src = source;
    args.dst = copy;
    args.len = sizeof source;
    // The result is the number of bytes copied, here 13 with the terminating zero.
    EXPECT_EQ(bsdEnvDrv.driver.control(index, 102, &args), int(sizeof source));
    EXPECT_STREQ(copy, source);

    EXPECT_EQ(bsdEnvDrv.driver.control(index, 104, &args), 0);
    ASSERT_NE(args.handle_out, nullptr);
    // handle_out still points at the error text fetched by command 104, so the message of each
    // later failure can be read there without asking again.
    EXPECT_EQ(bsdEnvDrv.driver.control(index, 103, &args), -1);
    EXPECT_STREQ(static_cast<char*>(args.handle_out), "Operation not permitted");
    EXPECT_EQ(bsdEnvDrv.driver.control(index, 150, &args), -1);
    EXPECT_STREQ(static_cast<char*>(args.handle_out), "Operation not supported");
    EXPECT_EQ(bsdEnvDrv.driver.control(index, 300, &args), -1);
    EXPECT_EQ(bsdEnvDrv.driver.control(-1, 101, &args), -1);
    EXPECT_EQ(bsdEnvDrv.driver.control(index + 1, 101, &args), -1) << "an entry without a handle";
    bsdEnvDrv.driver.close(index);
    EXPECT_EQ(bsdEnvDrv.driver.control(index, 101, &args), -1);
}

}  // namespace
