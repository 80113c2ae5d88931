/*
 * Checks the BSD kernel shims and the random generator by what they return, print and leave in
 * memory. The Shims tests share the EnvTest fixture: its kernel object gathers printed text in
 * kernel.printed and holds the interface table, which a test may edit before it calls
 * Koral_driverFixupKernelInterface again. A request to stop the kernel arrives as a KernelReset
 * exception. Lists of cases pin the rounding and size limits, and the hash tables go back through
 * Koral_driverDeallocate after each case.
 */
#include "net/bsd/env/tests/EnvFixture.h"
#include "net/bsd/sys/kernel_shims.h"
#include "net/bsd/env/KoralRandom.h"
#include <vector>

namespace {

using Shims = EnvTest;

TEST_F(Shims, SayWhatTheyCannotDo) {
    // The calls run in the order of the lines expected in kernel.printed, so moving or adding one
    // changes that string.
    wakeup(nullptr);
    EXPECT_EQ(tsleep(nullptr, 0, "x", 0), -1);
    EXPECT_EQ(suser(nullptr), 0);
    EXPECT_EQ(suser_xxx(nullptr, nullptr, 0), 0);
    EXPECT_EQ(useracc(reinterpret_cast<caddr_t>(0x1000), 12, 1), 0);
    vslock(reinterpret_cast<caddr_t>(0x2000), 5);
    vsunlock(reinterpret_cast<caddr_t>(0x2000), 5);
    port_init();
    int value = 7;
    EXPECT_EQ(getenv_int("kern.ipc.nmbclusters", &value), 0);
    // The text given to log is absent from the expected output below: the shim drops it and
    // returns 0.
    EXPECT_EQ(log(3, "dropped %d", 1), 0);
    EXPECT_EQ(kernel.printed,
              "BSDENV: Warning wakeup called\n"
              "BSDENV: Warning tsleep called\n"
              "BSDENV: useracc 12 bytes from 0x1000 rw = 1\n"
              "BSDENV: Warning vslock called  5 bytes from 0x2000\n"
              "BSDENV: Warning vsunlock called  5 bytes from 0x2000\n"
              "bub!\n"
              "BSDENV: getenv_int kern.ipc.nmbclusters\n");
}

TEST_F(Shims, CopiesAreMemoryCopies) {
    char from[4] = {1, 2, 3, 4}, to[4] = {};
    EXPECT_EQ(copyin(from, to, 4), 0);
    EXPECT_EQ(to[3], 4);
    EXPECT_EQ(copyout("ab", to, 2), 0);
    EXPECT_EQ(to[1], 'b');
}

TEST_F(Shims, HashTablesAreEmptyHeadsOfTheChosenSize) {
    struct Case {
        int elements;
        long size;
    };
    // The size is the largest power of two not above elements, so 100 gives 64 and 129 gives 128.
    // The mask is size - 1, which turns hash & mask into a valid index.
    for (Case c : {Case{1, 1}, Case{2, 2}, Case{100, 64}, Case{128, 128}, Case{129, 128}}) {
        // No case expects 999, so a mask left unwritten would show.
        u_long mask = 999;
        auto** table = static_cast<void**>(hashinit(c.elements, 0, &mask));
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(mask, u_long(c.size - 1)) << c.elements;
        for (long i = 0; i < c.size; ++i)
            EXPECT_EQ(table[i], nullptr);
        Koral_driverDeallocate(table);
    }
    // phashinit reports the size itself, not a mask. It steps down to a listed size: 12 falls to
    // 1, 13 stays 13, and 100000 is held at 32749.
    for (Case c : {Case{1, 1}, Case{12, 1}, Case{13, 13}, Case{100, 61}, Case{32749, 32749}, Case{100000, 32749}}) {
        u_long size = 0;
        auto** table = static_cast<void**>(phashinit(c.elements, 0, &size));
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(size, u_long(c.size)) << c.elements;
        EXPECT_EQ(table[c.size - 1], nullptr);
        Koral_driverDeallocate(table);
    }
    u_long out;
    EXPECT_THROW(
        try { hashinit(0, 0, &out); } catch (const KernelReset& r) {
            // The text is checked here and the exception thrown on, because EXPECT_THROW fails if
            // nothing leaves the block.
            EXPECT_EQ(r.text, "hashinit: bad elements");
            throw;
        },
        KernelReset);
    EXPECT_THROW(
        try { phashinit(-5, 0, &out); } catch (const KernelReset& r) {
            EXPECT_EQ(r.text, "phashinit: bad elements");
            throw;
        },
        KernelReset);
}

TEST_F(Shims, TimeFallsBackToTheUptimeWithoutATimeOfDay) {
    microseconds = 3250001;
    timeval tv{77, 77};
    getmicrouptime(&tv);
    EXPECT_EQ(tv.tv_sec, 3);
    EXPECT_EQ(tv.tv_usec, 250001);

    // With no time of day in the table the call answers -1. microtime and getmicrotime then give
    // the uptime, 3 s and 250001 us, and still return 0.
    Koral_driverFixupKernelInterface(&kernel.area);
    EXPECT_EQ(Koral_driverGettimeofday(&tv), -1);
    tv = {77, 77};
    EXPECT_EQ(microtime(&tv), 0);
    EXPECT_EQ(tv.tv_sec, 3);
    tv = {77, 77};
    EXPECT_EQ(getmicrotime(&tv), 0);
    EXPECT_EQ(tv.tv_usec, 250001);

    kernel.table.gettimeofday = [](void* out) {
        *static_cast<timeval*>(out) = {1000, 5};
        return 0;
    };
    // The second fixup must fill only empty slots; replacing this one would bring back 3 instead
    // of 1000.
    Koral_driverFixupKernelInterface(&kernel.area);
    EXPECT_EQ(microtime(&tv), 0);
    EXPECT_EQ(tv.tv_sec, 1000) << "a time of day in place stays";
}

TEST_F(Shims, TvtohzRoundsUpAndAddsOne) {
    struct Case {
        long sec, usec;
        int ticks;
    };
    // A tick is 50000 us. 50001 us rounds up to 2 ticks and one is added, giving 3. Negative times
    // give 1. At 2148 s the microseconds no longer fit 32 signed bits, and at 107374183 s the
    // ticks themselves do not, so the result is held at 0x7FFFFFFF.
    for (Case c : {Case{0, 0, 1}, Case{0, 1, 2}, Case{0, 50000, 2}, Case{0, 50001, 3}, Case{1, 0, 21},
                   Case{1, -1, 21}, Case{-1, 0, 1}, Case{0, -1, 1}, Case{2147, 999999, 42961},
                   Case{2148, 0, 42961}, Case{107374182, 0, 2147483641}, Case{107374183, 0, 0x7FFFFFFF}}) {
        timeval tv{c.sec, c.usec};
        EXPECT_EQ(tvtohz(&tv), c.ticks) << c.sec << " s " << c.usec << " us";
    }
}

TEST_F(Shims, UiomoveCopiesByDirectionAndSkipsEmptyVectors) {
    char a[4] = {}, b[6] = {};
    iovec vec[3] = {{a, 0}, {a, 4}, {b, 6}};
    uio u{vec, 3, 0, 10, UIO_SYSSPACE, UIO_READ};
    char data[] = "0123456789";
    // The empty vector is passed over, 4 bytes fill a and 3 go to b. That leaves 3 of 10 to move,
    // offset 7 and one vector.
    EXPECT_EQ(uiomove(data, 7, &u), 0);
    EXPECT_EQ(std::string(a, 4), "0123");
    EXPECT_EQ(std::string(b, 3), "456");
    EXPECT_EQ(u.uio_resid, 3);
    EXPECT_EQ(u.uio_offset, 7);
    EXPECT_EQ(u.uio_iovcnt, 1);

    char back[4] = {};
    u.uio_rw = UIO_WRITE;
    EXPECT_EQ(uiomove(back, 10, &u), 0) << "stops at the residual count";
    EXPECT_EQ(std::string(back, 3), std::string(b + 3, 3));
    EXPECT_EQ(u.uio_resid, 0);

    char c[2] = {'x', 'x'};
    iovec one{c, 2};
    // The segment kind 7 copies nothing, yet the residual count still drops from 2 to 0.
    uio skip{&one, 1, 0, 2, 7, UIO_READ};
    EXPECT_EQ(uiomove(data, 2, &skip), 0);
    EXPECT_EQ(c[0], 'x') << "an unknown segment kind only moves the counters";
    EXPECT_EQ(skip.uio_resid, 0);

    uio bad{&one, 1, 0, 2, UIO_SYSSPACE, 2};
    EXPECT_THROW(uiomove(data, 2, &bad), KernelReset);
}

TEST_F(Shims, SocketBufferAccountsRefuseGrowthBeyondTheLimit) {
    uidinfo account{};
    account.ui_uid = 42;
    u_long hiwat = 0;
    EXPECT_EQ(chgsbsize(&account, &hiwat, 8192, 10000), 1);
    EXPECT_EQ(account.ui_sbsize, 8192);
    EXPECT_EQ(hiwat, 8192u);
    // Growing to 16384 would pass the limit of 10000, so the call returns 0 and leaves both the
    // account and hiwat alone.
    EXPECT_EQ(chgsbsize(&account, &hiwat, 16384, 10000), 0);
    EXPECT_EQ(hiwat, 8192u);
    EXPECT_EQ(chgsbsize(&account, &hiwat, 1024, 10), 1) << "shrinking is always allowed";
    EXPECT_EQ(account.ui_sbsize, 1024);
    EXPECT_EQ(kernel.printed, "");
    // This old size is larger than what the account holds: 1024 - 4096 gives -3072. The call still
    // succeeds and prints a message.
    u_long stale = 4096;
    EXPECT_EQ(chgsbsize(&account, &stale, 0, 10000), 1);
    EXPECT_EQ(account.ui_sbsize, -3072);
    EXPECT_EQ(kernel.printed, "negative sbsize for uid = 42\n");
}

TEST(KoralRandom, UnseededFollowsThePublishedTableAndSeedsByTheStep) {
    KoralRandom generator;
    // The first draws of the type-3 table before any seed (the C library's
    // unseeded random() gives the same: 1804289383, 846930886).
    EXPECT_EQ(generator.next(), (0x3e01511eu + 0x991539b1u) >> 1);
    EXPECT_EQ(generator.next(), 846930886u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_LT(generator.next(), 0x80000000u);
    KoralRandom a, b;
    a.setSeed(12345);
    b.setSeed(12345);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(a.next(), b.next());
    b.setSeed(12346);
    EXPECT_NE(a.next(), b.next());
}

}  // namespace
