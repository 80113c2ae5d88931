// The start-up's decisions: root device, alternate root, boot options and
// the file-system checks' results, as tables.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "rack/lib/tests/console_capture.h"
#include "rack/vigild/start_decisions.h"

namespace {

// What `action` writes to the console.
template <class Action>
std::string console_of(Action action) {
    // Has to exist before the action runs, since it collects what is written while it lives.
    ConsoleCapture console;
    action();
    return console.text();
}

// Major 3 names the disk partition by its minor number, so 3:5 is /dev/hda5, and major 1 takes the
// root from bootdev. /dev/hda1 and /dev/hda2 are each other's alternate; other partitions have
// none.
TEST(StartDecisions, RootDevice) {
    struct Case {
        unsigned major, minor;
        const char* bootdev;
        const char* initrd;
        start_action action;
        const char* root;
        const char* alternate;   // null: no alternate (waits forever)
        const char* message;
    };
    const Case cases[] = {
        {3, 1, nullptr, nullptr, START_GO_ON, "/dev/hda1", "/dev/hda2", ""},
        {3, 2, "/dev/hda2", nullptr, START_GO_ON, "/dev/hda2", "/dev/hda1", ""},
        {3, 5, nullptr, nullptr, START_GO_ON, "/dev/hda5", nullptr, "Could not figure out alternate root device."},
        {3, 1, "/dev/hda2", nullptr, START_WAIT_FOREVER, nullptr, nullptr,
         "Detected root device /dev/hda1 does not match expected one /dev/hda2."},
        {1, 0, "/dev/hda2", "initrd.gz", START_GO_ON, "/dev/hda2", "/dev/hda1", "Running from RAM-Disk 0 with initrd initrd.gz"},
        {1, 0, "/dev/hda3", "initrd.gz", START_GO_ON, "/dev/hda3", nullptr, "Could not figure out alternate root device."},
        {1, 0, nullptr, "initrd.gz", START_EXIT, nullptr, nullptr, "No rootdevice found running from RAM disk."},
        {1, 0, "/dev/hda1", nullptr, START_EXIT, nullptr, nullptr, "No initrd found running from RAM disk."},
        {8, 1, nullptr, nullptr, START_WAIT_FOREVER, nullptr, nullptr, "Root is not on a valid IDE or RAM device (8 1)"},
    };
    for (const Case& c : cases) {
        std::string label = std::to_string(c.major) + ":" + std::to_string(c.minor);
        char root[32] = "";
        // The text "unset" shows that the function writes the pointer itself. The comparison below
        // is between pointers: null for a disk root, and the very pointer passed in for a RAM
        // disk.
        const char* initrd = "unset";
        start_action action = START_GO_ON;
        const char* alternate = nullptr;
        std::string log = console_of([&] {
            action = decide_root_device(c.major, c.minor, c.bootdev, c.initrd, root, sizeof root, &initrd);
            // The alternate is worked out only from a root that was found; in the other rows it
            // stays null.
            if (action == START_GO_ON)
                decide_alternate_root(root, &alternate);
        });
        EXPECT_EQ(action, c.action) << label;
        if (c.root) {
            EXPECT_STREQ(root, c.root) << label;
            EXPECT_EQ(initrd, c.major == 1 ? c.initrd : nullptr) << label;
        }
        if (c.alternate)
            EXPECT_STREQ(alternate, c.alternate) << label;
        else
            EXPECT_EQ(alternate, nullptr) << label;
        // An empty message is found in any text, so those rows do not require a silent console.
        EXPECT_NE(log.find(c.message), std::string::npos) << label << ": " << log;
    }
    const char* alternate;
    // The table ignores what decide_alternate_root returns, so the result for a root without a
    // counterpart is checked here.
    console_of([&] { EXPECT_EQ(decide_alternate_root("/dev/hda5", &alternate), START_WAIT_FOREVER); });
}

// Parsing skips the program name in the first argument. "auto" is accepted without a message, and
// the empty log shows that none of the five is reported as unknown.
TEST(StartDecisions, BootOptionsMatchedExactly) {
    char name[] = "vigild", a[] = "ztkdebug", b[] = "noprog", c[] = "mainscal", d[] = "default", e[] = "auto";
    char* all[] = {name, a, b, c, d, e};
    boot_options options;
    std::string log = console_of([&] { options = parse_boot_options(6, all); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(options.debug_mode, 1);
    EXPECT_EQ(options.program_controller, 0);
    EXPECT_EQ(options.calibration_mode, 1);
    EXPECT_EQ(options.erase_at_start, 1);

    // One letter too many, a capital and a trailing blank: each comes close to a known option and
    // must neither match nor change the defaults checked below.
    char f[] = "ztkdebugx", g[] = "Default", h[] = "noprog ";
    char* odd[] = {name, f, g, h};
    log = console_of([&] { options = parse_boot_options(4, odd); });
    EXPECT_EQ(options.debug_mode, 0);
    EXPECT_EQ(options.program_controller, 1);
    EXPECT_EQ(options.erase_at_start, 0);
    // From the last argument to the first.
    size_t last = log.find("Unknown boot option noprog "), middle = log.find("Unknown boot option Default"),
           first = log.find("Unknown boot option ztkdebugx");
    // npos is the largest size_t, so if one of the other two messages were absent, a comparison
    // below would fail as well.
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_LT(last, middle);
    EXPECT_LT(middle, first);
}

// The checker's results, one list per partition, consumed in order; what
// was run is recorded.
std::vector<std::vector<int>> results;
std::vector<std::string> runs;
// Given back by each mke2fs call; 0 means that the formatting worked.
int mke2fs_result;

// Has the shape of the real program runner but only records the command line and returns a
// prepared result. The loop starts at 1 because the path already stands for the program name.
int fake_run(const char* path, char* const argv[]) {
    std::string line = path;
    for (int i = 1; argv[i]; ++i)
        line += std::string(" ") + argv[i];
    runs.push_back(line);
    if (strcmp(path, "/sbin/mke2fs") == 0)
        return mke2fs_result;
    // In the checker's arguments argv[2] is the device, and character 8 of "/dev/hda1" is its
    // digit: '1' - '1' gives list 0.
    int partition = argv[2][8] - '1';
    // front() needs an entry, so each row must hold a result for each run it expects, including
    // the second run after a -1.
    int result = results[partition].front();
    results[partition].erase(results[partition].begin());
    return result;
}

// The same result counts differently by partition: 4 on one of the first two leads to a reboot,
// but on the third, the configuration partition, it leads to formatting.
TEST(StartDecisions, FileSystemCheckResults) {
    struct Case {
        std::vector<std::vector<int>> results;
        int mke2fs;
        start_action action;
        bool formatted;
        const char* message;
    };
    // The lists stand for hda1, hda2 and hda3. In {{0}, {4}, {}} the first check finds nothing,
    // the second returns 4 and decides the reboot, and the third list is empty because hda3 is no
    // longer checked.
    const Case cases[] = {
        {{{0}, {0}, {0}}, 0, START_GO_ON, false, "checking config memory"},
        {{{1}, {1}, {1}}, 0, START_GO_ON, false, " an error has been corrected"},
        {{{2}, {}, {}}, 0, START_REBOOT, false, " the error was serious (2). We're going to reboot"},
        {{{0}, {4}, {}}, 0, START_REBOOT, false, " the error was serious (4). We're going to reboot"},
        {{{0}, {0}, {2}}, 0, START_REBOOT, false, " an error was corrected, but we have to reboot"},
        {{{0}, {0}, {4}}, 0, START_GO_ON, true, " We're trying to format device"},
        {{{0}, {0}, {8}}, 1, START_REBOOT, true, " Error formating device. It may not help, but we will try a reboot"},
        // A checker that cannot be run (missing: 127; twice not forked or
        // killed: -1) neither reboots nor formats: the partitions go unchecked.
        {{{127}, {127}, {127}}, 0, START_GO_ON, false, " the checker could not be run (127); going on unchecked"},
        {{{-1, -1}, {-1, -1}, {-1, -1}}, 0, START_GO_ON, false, " the checker could not be run (-1); going on"},
        {{{127}, {0}, {4}}, 0, START_GO_ON, true, " We're trying to format device"},
        // A check that did not run is run once more.
        {{{-1, 0}, {-1, 1}, {-1, 0}}, 0, START_GO_ON, false, "checking config memory"},
        {{{-1, 4}, {}, {}}, 0, START_REBOOT, false, " the error was serious (4)"},
    };
    for (const Case& c : cases) {
        results = c.results;
        mke2fs_result = c.mke2fs;
        runs.clear();
        start_action action = START_GO_ON;
        bool config_checked = false;
        std::string log = console_of([&] { action = check_file_systems(fake_run, &config_checked); });
        EXPECT_EQ(action, c.action) << log;
        // Rows that reboot early have an empty third list, where back() would be invalid.
        // Otherwise the last result decides: {-1, 0} ends in 0 and counts as checked, {-1, -1}
        // does not.
        if (c.action == START_GO_ON) {
            EXPECT_EQ(config_checked, c.results[2].back() != 127 && c.results[2].back() != -1) << log;
        }
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // Formatting has to be the last command run, and on the configuration partition only.
        bool formatted = !runs.empty() && runs.back() == "/sbin/mke2fs /dev/hda3";
        EXPECT_EQ(formatted, c.formatted) << log;
        // A result left over means that a check expected by the row did not run.
        for (const auto& left : results)
            EXPECT_TRUE(left.empty()) << "every result consumed: " << log;
        EXPECT_EQ(runs.front(), "/sbin/fsck.ext2 -fpy /dev/hda1");
    }
}

// The configuration partition's mount: one that went unchecked and does not
// mount is formatted and mounted again, so a missing checker cannot keep a
// blank partition rebooting; a checked one that does not mount reboots.
std::vector<int> mount_results;
// Returns the next prepared result, 0 for a successful mount and -1 for a failed one; each call
// needs an entry.
int fake_mount() {
    int result = mount_results.front();
    mount_results.erase(mount_results.begin());
    return result;
}

// With {-1, 0} and an unchecked partition the first mount fails, mke2fs returns 0 and the second
// mount works, so the start goes on. When mke2fs returns 1 no second mount is tried, so that row
// holds a single result.
TEST(StartDecisions, ConfigMemoryMount) {
    struct Case {
        std::vector<int> mounts;
        bool checked;
        int mke2fs;
        start_action action;
        bool formatted;
    };
    const Case cases[] = {
        {{0}, true, 0, START_GO_ON, false},       {{0}, false, 0, START_GO_ON, false},
        {{-1}, true, 0, START_REBOOT, false},     {{-1, 0}, false, 0, START_GO_ON, true},
        {{-1, -1}, false, 0, START_REBOOT, true}, {{-1}, false, 1, START_REBOOT, true},
    };
    for (const Case& c : cases) {
        mount_results = c.mounts;
        mke2fs_result = c.mke2fs;
        runs.clear();
        start_action action = START_GO_ON;
        std::string log = console_of([&] { action = mount_config_memory(fake_mount, c.checked, fake_run); });
        EXPECT_EQ(action, c.action) << log;
        // Comparing the whole list also rules out a second formatting or another command before
        // it.
        EXPECT_EQ(runs == std::vector<std::string>{"/sbin/mke2fs /dev/hda3"}, c.formatted) << log;
        // The message has to appear in exactly the rows that end in a reboot, so a first failure
        // cured by formatting stays unreported.
        EXPECT_EQ(log.find("Failed to mount config memory") != std::string::npos, c.action == START_REBOOT) << log;
        EXPECT_TRUE(mount_results.empty()) << log;
    }
}

}  // namespace
