// The configuration and calibration files at their real paths, in the
// rack test root: "/var/conf/config" with "/etc/config.default" as the
// fallback, and "/var/conf/mains.cal".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rack/lib/config_file.h"
#include "rack/lib/mains_cal.h"
#include "rack/lib/network.h"
#include "rack/lib/shared_areas.h"

namespace {

// The status memory is attached before the configuration memory and destroyed after it. TearDown
// leaves the files on disk alone, so the two tests that install a configuration remove it
// themselves; the first one needs it absent at its start.
class ConfigAtRealPaths : public ::testing::Test {
protected:
    void SetUp() override {
        attach_status_memory();
        attach_config_memory(1);
    }
    void TearDown() override {
        destroy_config_memory();
        destroy_status_memory();
    }
};

TEST_F(ConfigAtRealPaths, FallbackWriteAndRemove) {
    ASSERT_EQ(access(CONFIG_FILE, F_OK), -1);
    read_config(1);
    EXPECT_STREQ(config_memory->name, "ZTK factory");
    EXPECT_EQ(config_memory->user_count, 1);
    EXPECT_EQ(config_memory->bootp, 0);

    strcpy(config_memory->location, "sandbox");
    ASSERT_EQ(write_config(), 0);
    struct stat status;
    ASSERT_EQ(stat(CONFIG_FILE, &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    EXPECT_EQ(access(CONFIG_SAVE_FILE, F_OK), -1);
    EXPECT_EQ(file_size(CONFIG_FILE), status.st_size);

    // Changed in memory only: getting "sandbox" back shows that read_config took the text from the
    // file written above.
    strcpy(config_memory->location, "changed");
    read_config(1);
    EXPECT_STREQ(config_memory->location, "sandbox");

    EXPECT_EQ(remove_config(), 0);
    // With the file already gone, a second removal gives a negative result.
    EXPECT_LT(remove_config(), 0);
}

TEST_F(ConfigAtRealPaths, DownloadInstallsByRename) {
    ASSERT_GE(create_config_tmp(), 0);
    const char text[] = "[GENERAL]\nNAME=downloaded\n";
    // The minus one keeps the string's closing zero byte out of the compressed file.
    gzwrite(config_tmp_stream, text, sizeof text - 1);
    ASSERT_EQ(gzclose(config_tmp_stream), Z_OK);
    // gzclose has freed the stream, so the global pointer must not go on naming it.
    config_tmp_stream = nullptr;
    EXPECT_EQ(install_config_tmp(), 0);
    EXPECT_EQ(access(CONFIG_TMP_FILE, F_OK), -1);
    read_config(0);
    EXPECT_STREQ(config_memory->name, "downloaded");
    // The install renamed the temporary file away, so nothing is left to remove.
    EXPECT_LT(remove_config_tmp(), 0);
    remove_config();
}

TEST_F(ConfigAtRealPaths, CalibrationFileIsCreatedOnFirstStart) {
    EXPECT_EQ(cal_file_read(MAINS_CAL_FILE, &config_memory->calibration, MAINS_CHANNELS), 0);
    // Three channel records of 48 bytes and a type of 4 bytes: 3 * 48 + 4 = 148.
    EXPECT_EQ(file_size(MAINS_CAL_FILE), 148);
    EXPECT_EQ(config_memory->calibration.channel[2].ad2, 231);
}

}  // namespace

namespace {

// The test root's /dev/watchdog is a plain file: each kick adds one byte.
TEST(WatchdogInTheTestRoot, OpenAndKick) {
    int fd = watchdog_open();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(watchdog_kick(fd), 1);
    EXPECT_EQ(watchdog_kick(fd), 1);
    struct stat status;
    ASSERT_EQ(fstat(fd, &status), 0);
    EXPECT_EQ(status.st_size, 2);
    close(fd);
}

}  // namespace
