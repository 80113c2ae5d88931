// The update unpacker on a temporary root: the tree it makes, records split
// across blocks at every offset, its messages, and paths that try to leave
// the root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "rack/lib/network_log.h"
#include "rack/lib/tests/console_capture.h"
#include "rack/lib/tests/virtual_clock.h"
#include "rack/vigild/tests/update_builder.h"
#include "rack/vigild/tests/temp_root.h"
#include "rack/vigild/update_unpack.h"

// Feeds built update files block by block to update_unpack and checks the resulting tree, messages
// and return values on temporary roots. The unpacker keeps its state between calls, so a call with
// null data and block 0 resets it, and the blocks of a file are numbered from 1. Console text,
// network log lines and pauses are captured by helpers instead of reaching real devices or taking
// real time. Success of every block does not mean the update is complete; update_unpack_finished()
// answers that separately.
#define STATIC_SHELL "/usr/bin/bash-static"

namespace {

typedef UpdateBuilder::bytes bytes;

// Kept outside the fixture because log_message_sender is a plain function pointer whose target
// gets only the text and could not reach a member.
std::vector<std::string> network_log;
void capture_network_log(const char* text) { network_log.push_back(text); }

class UnpackTest : public ::testing::Test {
protected:
    // The reset at both ends keeps a test that stopped in the middle of a file from handing its
    // half-read record to the next one.
    void SetUp() override {
        update_unpack(nullptr, 0, 0, nullptr, nullptr);
        network_log.clear();
        log_message_sender = capture_network_log;
    }
    void TearDown() override {
        update_unpack(nullptr, 0, 0, nullptr, nullptr);
        log_message_sender = nullptr;
    }

    // Feeds the file's TFTP blocks; the result of the first failing block
    // (or 0).
    int unpack(const bytes& file, const char** initrd = nullptr) {
        uint32_t number = 1;
        for (const bytes& block : UpdateBuilder::blocks(file)) {
            if (update_unpack(block.data(), block.size(), number++, root.path().c_str(), initrd) != 0)
                return -1;
        }
        return 0;
    }

    TempRoot root;
    ConsoleCapture console;
    VirtualClock clock;
};

TEST_F(UnpackTest, BuildsTheTreeWithModesOwnersDevicesAndContents) {
    std::string big(1500, 'q');
    // The alphabet repeats every 26 bytes and 512 is not a multiple of 26, so a block that was
    // lost, repeated or swapped would change the contents.
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)('a' + i % 26);
    bytes file = UpdateBuilder("ZTK 3.0", 0x01020304)
                     .directory("/etc", 0750, 12, 34)
                     .directory("/dev", 0755)
                     .device("/dev/ttyS1", 'c', 4, 65, 0620, 0, 5)
                     .device("/dev/hda1", 'b', 3, 1, 0640)
                     .file("/etc/big", big, 0604, 7, 8)
                     .file("/etc/empty", "", 0600)
                     .note({1, 2, 3, 4, 5})
                     .record(UPDATE_APPEND, {}, UpdateBuilder::text("ignored"))
                     .record(UPDATE_PAUSE, {}, {5, 0, 0, 0})
                     .finish();
    ASSERT_EQ(unpack(file), 0) << console.text();
    EXPECT_TRUE(update_unpack_finished());
    EXPECT_EQ(root.read("/.version"), "ZTK 3.0");
    // The date is written low byte first, so 0x01020304 becomes 04 03 02 01, and /.date holds
    // these four bytes as they came.
    EXPECT_EQ(root.read("/.date"), std::string("\x04\x03\x02\x01", 4));
    struct stat s;
    ASSERT_EQ(root.stat("/etc", &s), 0);
    EXPECT_TRUE(S_ISDIR(s.st_mode));
    EXPECT_EQ(s.st_mode & 07777, 0750u);
    EXPECT_EQ(s.st_uid, 12u);
    EXPECT_EQ(s.st_gid, 34u);
    ASSERT_EQ(root.stat("/dev/ttyS1", &s), 0);
    EXPECT_TRUE(S_ISCHR(s.st_mode));
    // A usual umask of 022 would turn 0620 into 0600, so the mode in the record has to be applied
    // regardless of the umask.
    EXPECT_EQ(s.st_mode & 07777, 0620u);
    // The record carries the minor number before the major; reading them the wrong way round would
    // give 65, 4.
    EXPECT_EQ(s.st_rdev, makedev(4, 65));
    EXPECT_EQ(s.st_gid, 5u);
    ASSERT_EQ(root.stat("/dev/hda1", &s), 0);
    EXPECT_TRUE(S_ISBLK(s.st_mode));
    EXPECT_EQ(s.st_rdev, makedev(3, 1));
    ASSERT_EQ(root.stat("/etc/big", &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0604u);
    EXPECT_EQ(s.st_uid, 7u);
    EXPECT_EQ(root.read("/etc/big"), big);
    EXPECT_EQ(root.read("/etc/empty"), "");
    // The pause record holds 5 as a little-endian word and must cause exactly one sleep of that
    // many seconds.
    EXPECT_EQ(clock.sleeps(), std::vector<unsigned>{5});
}

// Every record boundary and field lands on the block edge once: the header
// grows a byte at a time and pushes the records along.
TEST_F(UnpackTest, RecordsSplitAtEveryOffsetAreCompleted) {
    // Header, records and end take 163 + pad bytes. At pad 349 that is exactly 512; each further
    // step pushes one more byte into block 2, up to 110 at pad 459, so the block edge moves from
    // the end marker back into the device record. Below 349 a filler record completes block 1.
    for (size_t pad = 0; pad < 460; pad++) {
        SCOPED_TRACE(pad);
        // Each round needs an empty root, since the same file is created every time and an
        // existing one is an error.
        TempRoot fresh;
        const char* initrd = nullptr;
        bytes file = UpdateBuilder(std::string(pad, 'v'))
                         .directory("/d", 0755)
                         .device("/d/n", 'b', 3, 2, 0600)
                         .file("/d/f", "content", 0644)
                         .note({9, 9, 9})
                         .initrd("initrd.gz")
                         .record(UPDATE_PAUSE, {}, {1, 0, 0, 0})
                         .finish();
        // There is no reset between rounds: block 1 after a finished update has to start a new one
        // by itself.
        uint32_t number = 1;
        int result = 0;
        for (const bytes& block : UpdateBuilder::blocks(file))
            if ((result = update_unpack(block.data(), block.size(), number++, fresh.path().c_str(), &initrd)))
                break;
        ASSERT_EQ(result, 0) << console.text();
        ASSERT_TRUE(update_unpack_finished()) << console.text();
        ASSERT_EQ(fresh.read("/d/f"), "content");
        struct stat s;
        ASSERT_EQ(fresh.stat("/d/n", &s), 0);
        ASSERT_EQ(s.st_rdev, makedev(3, 2));
        ASSERT_STREQ(initrd, "initrd.gz");
    }
}

// The message is given without its line ending; name only labels the case in a failure report.
struct message_case {
    const char* name;
    bytes file;
    const char* message;
};

// Fills up to one whole block, because a shorter first block fails without the message these cases
// look for.
bytes header_only(const std::string& start) {
    bytes block(start.begin(), start.end());
    block.resize(512, 0);
    return block;
}

// Appends behind the finished file. A default builder's file is padded to exactly 512 bytes, so a
// one-byte tail arrives alone in block 2.
bytes with_tail(bytes file, const bytes& tail) {
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

TEST_F(UnpackTest, FailuresAreLoggedAndEndTheUpdate) {
    bytes no_list = header_only("Zuvo1998\0\0\0\0v");
    no_list[14] = 0;
    memcpy(&no_list[15], "nodelyst", 8);
    // No zero byte occurs anywhere in the block, so the version has no end within it.
    bytes long_version(512, 'v');
    memcpy(long_version.data(), "Zuvo1998", 8);
    bytes again(512, 'v');
    memcpy(again.data(), "Zuvo1998", 8);
    // The version does end here, at byte 507, but only 4 bytes of the block remain for the 8-byte
    // list marker.
    again[507] = 0;
    // The length cases use texts of 128 characters or slightly more, all of which must be refused.
    // Records with a bare action number and hand-made bytes lack a terminator or are shorter than
    // the fixed fields of their action, which the builder's named methods would not produce.
    const message_case cases[] = {
        {"no header", header_only("Zuvo1999"), "Update: No header found"},
        {"version too long", long_version, "Update: version too long"},
        {"version too long again", again, "Update: version too long again"},
        {"no list marker", no_list, "Update: No headerlist found"},
        {"unknown action 6", UpdateBuilder().record(6, {}, {}).finish(), "Update: Unkown action"},
        {"action 0", UpdateBuilder().record(0, {}, {1, 2, 3, 4}).finish(), "Update: Unkown action"},
        {"illegal type", UpdateBuilder().device("/x", 'x', 1, 1, 0600).finish(), "Update: Illegal type x"},
        {"directory not terminated", UpdateBuilder().record(1, {0, 0, 0755}, {'/', 'a'}).finish(),
         "Update: Filename not terminated"},
        {"directory name too long", UpdateBuilder().directory("/" + std::string(128, 'a'), 0755).finish(),
         "Filename too long\n"},
        {"file name too long", UpdateBuilder().file("/" + std::string(127, 'a'), "x", 0644).finish(),
         "Filename too long"},
        {"command too long", UpdateBuilder().command(std::string(128, 'a')).finish(), "Exec too long"},
        {"command not terminated", UpdateBuilder().record(4, {}, {'a', 'b'}).finish(), "Error in Exec"},
        {"append too long", UpdateBuilder().record(5, {}, UpdateBuilder::text(std::string(128, 'a'))).finish(),
         "Append too long"},
        {"append not terminated", UpdateBuilder().record(5, {}, {'a'}).finish(), "Error in Append"},
        {"initrd too long", UpdateBuilder().initrd(std::string(128, 'a')).finish(), "Initrd too long"},
        {"initrd not terminated", UpdateBuilder().record(10, {}, {'a'}).finish(), "Error in initrd"},
        {"same file twice", UpdateBuilder().file("/f", "1", 0644).file("/f", "2", 0644).finish(),
         "Can't open file /f (File exists)"},
        {"wrong end marker", with_tail(UpdateBuilder().raw({0, 0, 0, 0}).raw(bytes(8, 'z')).finish(), {}),
         "Update: no endheader found"},
        {"bytes after the end", with_tail(UpdateBuilder().finish(), {1}), "Update: total len does not match"},
        {"directory record too short", UpdateBuilder().record(1, {0, 0, 0755}, {}).finish(),
         "Update: record too short"},
        {"device record too short", UpdateBuilder().record(2, {0, 0, 0, 0}, {}).finish(), "Update: record too short"},
        {"command record too short", UpdateBuilder().record(4, {}, {}).finish(), "Update: record too short"},
        {"pause record too short", UpdateBuilder().record(7, {}, {}).finish(), "Update: record too short"},
        {"file path beyond its record", UpdateBuilder().record(3, {0, 0, 0644}, {'/', 'a', 'b'}).finish(),
         "Update: record too short"},
        {"relative path", UpdateBuilder().directory("etc", 0755).finish(), "Failed to make dir etc"},
        {"dot-dot path", UpdateBuilder().directory("/../escape", 0755).finish(), "Failed to make dir /../escape"},
    };
    for (const message_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case failed partway through its file, so the unpacker has to be reset
        // before block 1 of the next.
        update_unpack(nullptr, 0, 0, nullptr, nullptr);
        TempRoot fresh;
        uint32_t number = 1;
        int result = 0;
        for (const bytes& block : UpdateBuilder::blocks(c.file))
            if ((result = update_unpack(block.data(), block.size(), number++, fresh.path().c_str(), nullptr)))
                break;
        EXPECT_EQ(result, -1);
        std::string text = console.text();
        // Searching with the line ending makes the match exact at its end: "version too long"
        // cannot be satisfied by "version too long again".
        EXPECT_NE(text.find(std::string(c.message) + "\r\n"), std::string::npos) << text;
        EXPECT_FALSE(update_unpack_finished());
    }
}

TEST_F(UnpackTest, AShortFirstBlockFailsWithoutAMessage) {
    bytes file = UpdateBuilder().finish(false);
    // The 40-byte file is passed directly as block 1. It is refused like the cases above, but the
    // console must stay empty.
    EXPECT_EQ(update_unpack(file.data(), file.size(), 1, root.path().c_str(), nullptr), -1);
    EXPECT_EQ(console.text(), "");
}

TEST_F(UnpackTest, AnUpdateEndingBeforeItsEndMarkerIsNotFinished) {
    bytes file = UpdateBuilder().directory("/a", 0755).file("/a/f", std::string(600, 'f'), 0644).finish();
    // The last 12 bytes are the zero length and the end marker, so the cut falls on a record
    // boundary: each block is accepted and only update_unpack_finished() shows that the end is
    // missing.
    file.resize(file.size() - 12);
    EXPECT_EQ(unpack(file), 0);
    EXPECT_FALSE(update_unpack_finished());
}

// Debian's static bash stands in for the new system's shell.
TEST_F(UnpackTest, CommandsRunInsideTheRootAndTheirFailureIsReported) {
    ASSERT_EQ(access(STATIC_SHELL, X_OK), 0) << "bash-static is missing";
    // Commands run with the temporary root as their root, so the shell has to be copied into it; a
    // static one needs no shared libraries there.
    mkdir((root.path() + "/bin").c_str(), 0755);
    root.copy_in(STATIC_SHELL, "/bin/sh");
    bytes file = UpdateBuilder()
                     .file("/setup", "echo made > /made\n", 0644)
                     .command("/bin/sh /setup")
                     .command("/bin/sh /missing extra")
                     .finish();
    // The second command names a script that does not exist and fails the update, yet /made from
    // the first one remains: nothing is rolled back.
    EXPECT_EQ(unpack(file), -1);
    EXPECT_EQ(root.read("/made"), "made\n");
    // Only the failed command is sent to the network log, with its whole line including the
    // arguments.
    ASSERT_EQ(network_log.size(), 1u);
    EXPECT_EQ(network_log[0], "Error in executing /bin/sh /missing extra");
}

TEST_F(UnpackTest, SymbolicLinksNeverLeadOutOfTheRoot) {
    TempRoot outside;
    // One link names another directory by its absolute path, the other names "/"; followed from
    // the real root, both would lead out.
    ASSERT_EQ(symlink(outside.path().c_str(), (root.path() + "/out").c_str()), 0);
    ASSERT_EQ(symlink("/", (root.path() + "/up").c_str()), 0);
    bytes file = UpdateBuilder().directory("/out/d", 0755).file("/up/f", "x", 0644).file("/out", "y", 0644).finish();
    EXPECT_EQ(unpack(file), -1);
    // The return value alone would not show something created outside before the failure, so the
    // other directory is inspected too.
    EXPECT_FALSE(outside.exists("/d"));
    EXPECT_FALSE(outside.exists("/f"));
    // "/up" resolves to the root itself: "/up/f" may only land inside it.
    bytes second = UpdateBuilder().file("/up/f", "x", 0644).finish();
    // The first update failed midway and its state must go before a new block 1.
    update_unpack(nullptr, 0, 0, nullptr, nullptr);
    EXPECT_EQ(unpack(second), 0) << console.text();
    EXPECT_TRUE(root.exists("/f"));
    // The real root must not have received the file, so this check also needs a machine that has
    // no /f of its own.
    EXPECT_EQ(access("/f", F_OK), -1);
}

}  // namespace
