/*
 * Exercises the calibration defaults and the reading, creating and writing of the calibration
 * file, including the ways in which these fail. Each test works on its own path in a scratch
 * directory, and those that expect messages hold a ConsoleCapture while the calls run. Blocks are
 * often filled with 0x5A beforehand, so that bytes the code left untouched differ from both zeros
 * and defaults.
 */
#include "rack/lib/mains_cal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "rack/lib/tests/console_capture.h"

namespace {

// The path names a file that does not exist yet; a test that wants one writes it or lets the code
// under test create it.
class MainsCal : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/mainscalXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/mains.cal";
    }
    void TearDown() override {
        // Comes first because rmdir takes only an empty directory. For a test that made no file
        // the unlink simply fails.
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    // A missing file gives -1, which keeps it apart from an empty one with size 0.
    off_t file_size() {
        struct stat status;
        return stat(path_.c_str(), &status) == 0 ? status.st_size : -1;
    }
    void write_bytes(const void* data, size_t length) {
        FILE* file = fopen(path_.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(fwrite(data, 1, length, file), length);
        fclose(file);
    }
    static void expect_defaults(const mains_cal_record& record, int type) {
        mains_cal_record expected;
        cal_defaults(&expected, type);
        EXPECT_EQ(memcmp(&record, &expected, sizeof record), 0);
    }
    std::string dir_;
    std::string path_;
};

TEST_F(MainsCal, DefaultsByType) {
    mains_cal_record record;
    cal_defaults(&record, 0);
    // In the type 0 set both lines meet their own points, m * u + b = ad: 173/180 * 230 - 253/18 =
    // 207, and 0.8 * 260 + 23 = 231.
    EXPECT_EQ(record.m1, 173.0 / 180.0);
    EXPECT_EQ(record.b1, -253.0 / 18.0);
    EXPECT_EQ(record.u1, 230);
    EXPECT_EQ(record.ad1, 207);
    EXPECT_EQ(record.m2, 0.8);
    EXPECT_EQ(record.b2, 23.0);
    EXPECT_EQ(record.u2, 260);
    EXPECT_EQ(record.ad2, 231);
    // Types other than 0, even a negative one, get the same second set.
    for (int type : {1, 5, -1}) {
        cal_defaults(&record, type);
        EXPECT_EQ(record.m1, 0.9949);
        EXPECT_EQ(record.b1, -15.7436);
        EXPECT_EQ(record.u1, 180);
        EXPECT_EQ(record.ad1, 160);
        EXPECT_EQ(record.m2, 0.8492);
        EXPECT_EQ(record.b2, 11.4286);
        EXPECT_EQ(record.u2, 260);
        EXPECT_EQ(record.ad2, 233);
    }
}

TEST_F(MainsCal, MissingFileIsCreatedWithTypeZeroDefaults) {
    ConsoleCapture console;
    mains_cal_block block;
    memset(&block, 0x5A, sizeof block);
    EXPECT_EQ(cal_file_read(path_.c_str(), &block, 3), 0);
    EXPECT_EQ(file_size(), 148);
    EXPECT_EQ(block.type, 0);
    for (const mains_cal_record& record : block.channel)
        expect_defaults(record, 0);
    EXPECT_NE(console.text().find("File " + path_ + " not found!\n"), std::string::npos);
}

TEST_F(MainsCal, CreateThenReadRoundTrip) {
    ConsoleCapture console;
    mains_cal_block written;
    memset(&written, 0, sizeof written);
    written.type = 1;
    for (int i = 0; i < 3; i++) {
        cal_defaults(&written.channel[i], 1);
        // Values 150 to 152 differ from the default 160 and from each other, so swapped channels
        // or a fallback to defaults would fail the comparison.
        written.channel[i].ad1 = 150 + i;
    }
    // Success is 1 here, but 0 from cal_file_read; a failed create gives -1.
    EXPECT_EQ(cal_file_create(path_.c_str(), &written, 3), 1);
    EXPECT_EQ(file_size(), 148);
    EXPECT_NE(console.text().find("closing calibration file"), std::string::npos);
    mains_cal_block read_back;
    EXPECT_EQ(cal_file_read(path_.c_str(), &read_back, 3), 0);
    EXPECT_EQ(memcmp(&read_back, &written, sizeof written), 0);
}

TEST_F(MainsCal, ShortFileLeavesZerosAndLogsBoth) {
    // Two records fill 96 of the 148 bytes, so both the third channel and the type are missing.
    // The read still returns 0, keeps the two good channels, zeroes the rest and logs one message
    // for each missing part.
    mains_cal_record records[2];
    cal_defaults(&records[0], 0);
    cal_defaults(&records[1], 1);
    write_bytes(records, sizeof records);   // 96 bytes
    ConsoleCapture console;
    mains_cal_block block;
    memset(&block, 0x5A, sizeof block);
    EXPECT_EQ(cal_file_read(path_.c_str(), &block, 3), 0);
    expect_defaults(block.channel[0], 0);
    expect_defaults(block.channel[1], 1);
    mains_cal_record zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&block.channel[2], &zero, sizeof zero), 0);
    EXPECT_EQ(block.type, 0);
    std::string text = console.text();
    EXPECT_NE(text.find("Error reading mains calibration file info'" + path_ + "' !\n"), std::string::npos);
    EXPECT_NE(text.find("Error reading mains calibration type !\n"), std::string::npos);
}

TEST_F(MainsCal, UncreatableFileKeepsTheBlock) {
    std::string missing_dir = dir_ + "/no/such/dir/mains.cal";
    ConsoleCapture console;
    mains_cal_block block;
    memset(&block, 0x5A, sizeof block);
    mains_cal_block before = block;
    // Result 1 comes with two outcomes: here, where the file cannot be created, the block stays as
    // it was, while on a full disk it holds the defaults.
    EXPECT_EQ(cal_file_read(missing_dir.c_str(), &block, 3), 1);
    EXPECT_EQ(memcmp(&block, &before, sizeof block), 0);
    EXPECT_NE(console.text().find("Can't create file " + missing_dir + "!\n"), std::string::npos);
    EXPECT_EQ(cal_file_write(missing_dir.c_str(), 3), 1);
    EXPECT_EQ(cal_file_create(missing_dir.c_str(), &block, 3), -1);
}

// A disk that takes none of the default file: the unit goes on with the
// factory calibration (result 1) and its first process keeps running.
TEST_F(MainsCal, FullDiskGivesDefaultsInsteadOfExit) {
    // The file size limit and the ignored signal apply to a whole process, so a child takes them
    // and the other tests are not affected.
    pid_t child = fork();
    if (child == 0) {
        // Passing the limit raises SIGXFSZ, which ends the process by default; when it is ignored,
        // the write fails with an error instead.
        signal(SIGXFSZ, SIG_IGN);
        // 40 bytes is less than a single 48-byte record, so the default file cannot be completed.
        struct rlimit limit = {40, 40};
        setrlimit(RLIMIT_FSIZE, &limit);
        mains_cal_block block;
        memset(&block, 0x5A, sizeof block);
        int result = cal_file_read(path_.c_str(), &block, 3);
        bool defaults = block.type == 0;
        for (const mains_cal_record& record : block.channel) {
            mains_cal_record expected;
            cal_defaults(&expected, 0);
            defaults = defaults && memcmp(&record, &expected, sizeof record) == 0;
        }
        // The child reports through its exit code, since a failed expectation in it would not
        // reach the parent. _exit also skips the exit handlers and stdio buffers inherited from
        // the test program.
        _exit(result == 1 && defaults ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // False if a signal ended the child, in which case there is no exit code to check.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(file_size(), -1) << "the partial file is removed";
}

}  // namespace
