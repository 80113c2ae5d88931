/*
 * Checks the exact bytes that the console log and the standard output helpers produce. Log lines
 * are read back through a pseudo-terminal that stands in for the console device while a
 * ConsoleCapture lives, so the capture must exist before the first log call. Printed text is
 * caught by running the call inside captured_stdout.
 */
#include "rack/lib/console_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "rack/lib/tests/console_capture.h"
#include "rack/lib/tests/stdout_capture.h"

namespace {

TEST(ConsoleLog, LineFormWithProgramPrefix) {
    ConsoleCapture console;
    log_console("Can't create config memory: %s", "File exists");
    log_console_tag("aux", "step %d", 3);
    EXPECT_EQ(console.text(), "\rvigild: Can't create config memory: File exists\r\n"
                              "\raux: step 3\r\n");
}

// The limit of 255 characters applies to the formatted text alone: the prefix and the line end
// still come out whole around it.
TEST(ConsoleLog, LongTextStaysInsideTheLineBuffer) {
    ConsoleCapture console;
    std::string long_text(400, 'x');
    log_console("%s", long_text.c_str());
    EXPECT_EQ(console.text(), "\rvigild: " + std::string(255, 'x') + "\r\n");
}

TEST(ConsoleLog, MissingDeviceLosesTheLineQuietly) {
    char folder[] = "/tmp/console_log_test_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string device = std::string(folder) + "/console";
    const char* saved = console_device;
    console_device = device.c_str();
    std::string err;
    // Both captures are nested so that a message falling back to standard output or standard error
    // would show up in one of them.
    std::string out = captured_stdout([&] { err = captured_descriptor(2, [] { log_console("lost"); }); });
    // Restored before the checks, because the pointer refers to a local string that ends with this
    // test.
    console_device = saved;
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_NE(access(device.c_str(), F_OK), 0) << "the line made a file of the device";
    EXPECT_EQ(rmdir(folder), 0) << "the scratch folder is not empty";
}

// An odd spare blank is dropped: width 16 leaves 11 for "hello", giving 5 blanks, and width 17
// leaves 12, giving 6. A width below the text length gives no blanks and does not cut the text.
TEST(PrintOut, CenteredTextGetsHalfTheSpareWidthInBlanks) {
    struct Case {
        unsigned width;
        const char* text;
        const char* expected;
    } cases[] = {
        {16, "hello", "     hello"},
        {17, "hello", "      hello"},
        {5, "hello", "hello"},
        {3, "hello", "hello"},
        {0, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(captured_stdout([&] { print_centered(c.width, "%s", c.text); }), c.expected)
            << c.width << " " << c.text;
}

TEST(PrintOut, WritesTheTextAndCutsItAt2047) {
    EXPECT_EQ(captured_stdout([] { print_out("%d: %s\r\n", 1, "line"); }), "1: line\r\n");
    std::string huge(3000, 'y');
    EXPECT_EQ(captured_stdout([&] { print_out("%s", huge.c_str()); }), std::string(2047, 'y'));
}

}  // namespace
