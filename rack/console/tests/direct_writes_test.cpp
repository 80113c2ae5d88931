// The writes straight into the areas: the write right, the fields, and the
// door settings counting as written for the I/O write-back.
#include "rack/console/direct_writes.h"

#include "rack/console/tests/console_fixture.h"
#include "rack/console/work_config.h"
#include "rack/console/write_back.h"

namespace {

using DirectWrites = ConsoleFixture;

// Covers the requests that skip the usual copy, edit and write-back round and go straight to the
// shared areas. Each function returns 1 when it wrote and 0 when it refused, and the tests compare
// that result with the fields themselves. The write right and the index range decide, while the
// configuration lock plays no part.
TEST_F(DirectWrites, NeedTheWriteRight) {
    session_->write_right = 0;
    // Differs from the area's 0, so a copy made in spite of the missing right would show.
    session_->work.reader.opener_time = 9;
    EXPECT_EQ(request_filter_confirm(*session_, 2), 0);
    EXPECT_EQ(acknowledge_message(*session_, 4), 0);
    EXPECT_EQ(request_door_open(*session_), 0);
    EXPECT_EQ(write_door_settings(*session_), 0);
    EXPECT_EQ(config_->filters[2].confirm_request, 0);
    EXPECT_EQ(status_->saved_effect[2], 0);
    EXPECT_EQ(status_->message_ring[4].acknowledged, 0);
    EXPECT_EQ(config_->reader.grant_time, 0);
    EXPECT_EQ(config_->reader.opener_time, 0);
}

TEST_F(DirectWrites, WriteWithoutLockOrSignal) {
    // The parent is another, living process, so the lock counts as taken by someone else.
    config_->lock_pid = (uint32_t)getppid();   // held elsewhere: not needed
    time_t before = time(nullptr);
    EXPECT_EQ(request_filter_confirm(*session_, 11), 1);
    EXPECT_EQ(acknowledge_message(*session_, 14), 1);
    EXPECT_EQ(request_door_open(*session_), 1);
    EXPECT_EQ(config_->filters[11].confirm_request, 1);
    EXPECT_EQ(status_->saved_effect[11], 1);
    EXPECT_EQ(status_->message_ring[14].acknowledged, 1);
    EXPECT_GE(config_->reader.grant_time, (int32_t)before);
    // One past the end: indexes 11 and 14 were accepted above, 12 and 15 are not.
    EXPECT_EQ(request_filter_confirm(*session_, 12), 0);
    EXPECT_EQ(acknowledge_message(*session_, 15), 0);
    EXPECT_EQ(hups_seen, 0);
    EXPECT_EQ(config_->change_counter, 5u);
}

TEST_F(DirectWrites, DoorSettingsCountAsWritten) {
    ASSERT_EQ(get_work_config(*session_), 0);
    session_->work.reader.opener_logic = 1;
    session_->work.reader.opener_time = 12;
    EXPECT_EQ(write_door_settings(*session_), 1);
    EXPECT_EQ(config_->reader.opener_logic, 1);
    EXPECT_EQ(config_->reader.opener_time, 12);
    config_->reader.opener_time = 20;   // another client's later change
    // If the door settings still counted as unsaved edits, this would put the session's 12 back
    // over the other client's 20.
    std::string shown = output_of([&] { write_back(*session_, WRITE_BACK_IO); });
    EXPECT_EQ(config_->reader.opener_time, 20) << "the I/O write-back leaves it";
}

}  // namespace
