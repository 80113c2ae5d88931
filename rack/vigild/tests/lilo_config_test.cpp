// The boot-loader configuration of an update against golden files, its
// mode, and the installers it runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "rack/vigild/lilo_config.h"
#include "rack/vigild/tests/temp_root.h"

namespace {

std::string golden(const std::string& name) {
    std::ifstream in(std::string(VIGILD_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LiloTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* directory : {"/boot", "/etc", "/sbin"})
            mkdir((root.path() + directory).c_str(), 0755);
        root.write("/boot/boot.b", "");
        // The new system's installer records its arguments.
        root.write("/sbin/lilo", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + root.path() + "/lilo.argv\n", 0755);
    }
    std::string run(const char* new_initrd, const char* old_initrd, const char* boot_dir) {
        return write_lilo_config(root.path().c_str(), "/dev/hda2", "/dev/hda1", new_initrd, old_initrd, boot_dir) == 0
                   ? root.read("/etc/lilo.conf")
                   : "(failed)";
    }
    // The golden text with the root's and the old boot directory's paths.
    std::string filled(const std::string& name) {
        std::string text = golden(name);
        for (auto [mark, value] : {std::pair<std::string, std::string>{"@ROOT@", root.path()}, {"@OLD@", old_boot.path()}})
            for (size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, mark.size(), value);
        return text;
    }
    TempRoot root;
    TempRoot old_boot;
};

TEST_F(LiloTest, PlainRootsMatchTheGoldenFileAndTheInstallerRuns) {
    EXPECT_EQ(run(nullptr, nullptr, nullptr), filled("lilo_plain.conf"));
    struct stat s;
    ASSERT_EQ(root.stat("/etc/lilo.conf", &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0600u);
    EXPECT_EQ(root.read("/lilo.argv"), root.path() + "/sbin/lilo\n-C\n" + root.path() + "/etc/lilo.conf\n");
}

TEST_F(LiloTest, RamDiskRootsAndTheBootMessage) {
    root.write("/etc/issue.boot", "hello");
    old_boot.write("/old.gz", "");
    // A long old boot directory: no length limit on the joined path.
    EXPECT_EQ(run("new.gz", "/old.gz", old_boot.path().c_str()), filled("lilo_ramdisk.conf"));
}

TEST_F(LiloTest, MissingFilesOrAFailingInstallerFail) {
    EXPECT_EQ(run(nullptr, "/missing.gz", old_boot.path().c_str()), "(failed)");
    EXPECT_EQ(run(nullptr, "/old.gz", nullptr), "(failed)");
    root.write("/sbin/lilo", "#!/bin/sh\nexit 1\n", 0755);
    // The running system's /sbin/lilo is tried next; the host has none.
    if (access("/sbin/lilo", X_OK) != 0) {
        EXPECT_EQ(run(nullptr, nullptr, nullptr), "(failed)");
    }
    unlink((root.path() + "/boot/boot.b").c_str());
    EXPECT_EQ(run(nullptr, nullptr, nullptr), "(failed)");
}

}  // namespace
