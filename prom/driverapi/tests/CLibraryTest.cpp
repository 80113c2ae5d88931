/*
 * Checks the driver C library against a TestKernel, which collects console output and turns a
 * reset into a KernelReset exception. The cases cover console writes, thread-local slots with the
 * library's static block, and the text of a failed assertion. Each case builds its own kernel
 * first, since the calls work through it.
 */
#include "platform/koral/TestKernel.h"
#include "prom/driverapi/Assert.h"
#include "prom/driverapi/CLibrary.h"
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(CLibrary, ConsoleWritePrintsLongTextsInPiecesUpToTheFirstNul) {
    TestKernel kernel;
    std::string text(600, 'w');
    EXPECT_EQ(console_write(text.data(), 600), 600);
    EXPECT_EQ(kernel.printed, text);

    kernel.printed.clear();
    // The count covers all five bytes although printing stops at the NUL after two.
    EXPECT_EQ(console_write("ab\0cd", 5), 5);
    EXPECT_EQ(kernel.printed, "ab");
}

TEST(CLibrary, ThreadLocalSlots) {
    TestKernel kernel;
    EXPECT_EQ(_get_tls(0), nullptr);
    EXPECT_EQ(_get_tls(99), nullptr);
    int a, b;
    // Key 0 asks for a new slot; passing a key handed out earlier overwrites that slot and returns
    // the same key.
    int keyA = _set_tls(&a, nullptr, 0);
    int keyB = _set_tls(&b, nullptr, 0);
    EXPECT_EQ(keyB, keyA + 1);
    EXPECT_EQ(_get_tls(keyA), &a);
    EXPECT_EQ(_get_tls(keyB), &b);
    EXPECT_EQ(_set_tls(&b, nullptr, keyA), keyA);
    EXPECT_EQ(_get_tls(keyA), &b);
    EXPECT_EQ(_set_tls(&a, nullptr, keyB + 50), -1);  // never handed out

    void* statics = _get_libc_statics();
    ASSERT_NE(statics, nullptr);
    EXPECT_EQ(_get_libc_statics(), statics);
    EXPECT_EQ(_get_sglue(), statics);
    EXPECT_EQ(_get_telldir_statics(), static_cast<void**>(statics) + 14);
}

TEST(CLibrary, FailedAssertionResetsWithItsPlace) {
    TestKernel kernel;
    try {
        _ASSERT("n > 0", "/src/net/bsd/tcp_input.cpp", 120);
        FAIL() << "the assertion returned";
    } catch (const KernelReset& reset) {
        // The directory part of the path is dropped from the message.
        EXPECT_EQ(reset.text, "Assertion \"n > 0\" failed at tcp_input.cpp:120 [? ?]");
    }
}

}  // namespace
