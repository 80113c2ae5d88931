// The port backend is chosen by RACKIO_SIM alone: a board file lying where
// the test root keeps it never turns a unit's ports into a file. In the
// test root, RACKIO_CHOICE_STRAY names that file, which must stay untouched.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "rack/rackio/rackio.h"
#include "rack/rackio/rackio_backend.h"

namespace {

bool simulated_with(const char* value) {
    if (value)
        setenv(RACKIO_SIM_VARIABLE, value, 1);
    else
        unsetenv(RACKIO_SIM_VARIABLE);
    rackio_use_backend(nullptr);
    return rackio_simulated() != 0;
}

TEST(RackioChoice, OnlyTheVariableChoosesTheSimulatedBoard) {
    const char* stray = getenv("RACKIO_CHOICE_STRAY");
    struct stat before {};
    if (stray) {
        ASSERT_EQ(stat(stray, &before), 0) << stray << " must exist for this run";
    }

    EXPECT_FALSE(simulated_with(nullptr));
    EXPECT_EQ(rackio_sim_path(), nullptr);
    EXPECT_FALSE(simulated_with("")) << "an empty value names no file";

    char board[] = "/tmp/rackiochoiceXXXXXX";
    int fd = mkstemp(board);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(simulated_with(board));
    EXPECT_STREQ(rackio_sim_path(), board);
    unlink(board);

    if (stray) {
        struct stat after {};
        ASSERT_EQ(stat(stray, &after), 0);
        EXPECT_EQ(after.st_size, before.st_size) << "the stray board file was attached";
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    simulated_with(nullptr);
}

}  // namespace
