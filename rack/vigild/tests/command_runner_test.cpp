// Running programs: exit statuses, signals, programs that cannot start,
// output on /dev/null, and chrooted commands of an update.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "rack/lib/network_log.h"
#include "rack/lib/tests/console_capture.h"
#include "rack/vigild/command_runner.h"
#include "rack/vigild/tests/temp_root.h"

namespace {

// Global because log_message_sender is a plain function pointer and cannot carry the fixture
// along; SetUp empties it for each test.
std::vector<std::string> network_log;
void capture_network_log(const char* text) { network_log.push_back(text); }

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        network_log.clear();
        log_message_sender = capture_network_log;
    }
    void TearDown() override { log_message_sender = nullptr; }

    // Runs `script` through the runner under test. The name "sh" has no slash, so this also relies
    // on run_command searching the path. The script is copied because argv needs writable,
    // zero-ended text.
    int shell(const std::string& script) {
        char name[] = "sh", dash_c[] = "-c";
        std::vector<char> text(script.begin(), script.end());
        text.push_back(0);
        char* argv[] = {name, dash_c, text.data(), nullptr};
        return run_command("sh", argv);
    }
    TempRoot files;
};

TEST_F(CommandTest, ResultsAreTheExitStatusOrMinusOne) {
    EXPECT_EQ(shell("exit 3"), 3);
    EXPECT_EQ(shell("exit 0"), 0);
    // $$ is the shell's own process id, so the program itself dies of the signal. The single log
    // line also shows that the two normal exits before it logged nothing.
    EXPECT_EQ(shell("kill -9 $$"), -1);
    ASSERT_EQ(network_log.size(), 1u);
    EXPECT_EQ(network_log[0], "Terminated by signal number 9");
}

TEST_F(CommandTest, AProgramThatCannotStartGives127) {
    char name[] = "nowhere";
    char* argv[] = {name, nullptr};
    // Once as a path and once as a bare name that the path search has to fail on.
    EXPECT_EQ(run_command("/nonexistent/program", argv), COMMAND_NOT_STARTED);
    EXPECT_EQ(run_command("no-such-program-on-path", argv), COMMAND_NOT_STARTED);
}

TEST_F(CommandTest, OutputGoesToDevNullAndTheDaemonsSignalsAreKept) {
    struct sigaction before {};
    sigaction(SIGINT, nullptr, &before);
    std::string out = files.path() + "/fds";
    // $$ stays the outer shell's id inside $(...), and the words are expanded before the
    // redirection to the file is made. The links therefore show the descriptors that the runner
    // set up.
    EXPECT_EQ(shell("echo $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2) > " + out + "; echo loud; echo louder >&2"), 0);
    EXPECT_EQ(files.read("/fds"), "/dev/null /dev/null\n");
    struct sigaction after {};
    sigaction(SIGINT, nullptr, &after);
    // A runner that waits as system() does ignores SIGINT and blocks SIGCHLD meanwhile; both have
    // to be undone when it returns.
    EXPECT_EQ(before.sa_handler, after.sa_handler);
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGCHLD));
}

TEST_F(CommandTest, ChrootedCommandsRunAsChrootRootWords) {
    // The command is split at blanks without regard to quotes, so ${IFS} supplies the blank inside
    // the script's single word. After `sh -c script`, the word a becomes $0 and b the one
    // argument, hence "a:1".
    std::string out = files.path() + "/argv";
    // The host's own root: the words are the vector after "chroot" and it.
    std::string command = "/usr/bin/sh -c echo${IFS}\"$0:$#\">" + out + " a b";
    std::vector<char> text(command.begin(), command.end());
    text.push_back(0);
    EXPECT_EQ(run_chrooted("/", text.data()), 0);
    EXPECT_EQ(files.read("/argv"), "a:1\n");
    // `false` exits with 1, yet -1 is expected: run_chrooted does not hand on the exit status as
    // run_command does.
    char failing[] = "/usr/bin/false";
    EXPECT_EQ(run_chrooted("/", failing), -1);
}

TEST_F(CommandTest, ChrootedCommandsOfMoreThanSeventeenWordsAreRefused) {
    std::string marker = files.path() + "/ran";
    std::string seventeen = "/usr/bin/touch " + marker;
    // The program and the marker are two words, and 15 more make 17, the most that is accepted.
    for (int i = 0; i < 15; i++)
        seventeen += " " + marker;
    std::vector<char> text(seventeen.begin(), seventeen.end());
    text.push_back(0);
    EXPECT_EQ(run_chrooted("/", text.data()), 0);
    EXPECT_TRUE(files.exists("/ran"));
    // The marker has to go first, or its absence after the refused command would prove nothing.
    unlink(marker.c_str());
    std::string eighteen = seventeen + " " + marker;
    std::vector<char> longer(eighteen.begin(), eighteen.end());
    longer.push_back(0);
    ConsoleCapture console;
    EXPECT_EQ(run_chrooted("/", longer.data()), -1);
    EXPECT_FALSE(files.exists("/ran"));
    EXPECT_NE(console.text().find("Command has more than 17 words"), std::string::npos);
}

}  // namespace
