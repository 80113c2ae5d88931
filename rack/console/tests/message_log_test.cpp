// The message log: the ring walk, the rows, acknowledgement and the live refresh.
#include "rack/console/message_log.h"

#include <stdlib.h>
#include <time.h>

#include "rack/console/tests/console_fixture.h"
#include "rack/console/work_config.h"

namespace {

// Fills the message ring in the status area by hand, opens the log with m and checks rows, cursor,
// acknowledgement and live refresh. ring_index names the newest slot and message_count how many to
// show, so a test sets both after adding its entries. Rows run from newest to oldest, backwards
// through the ring, and show slot numbers counted from 1. SetUp fixes the time zone to UTC because
// the expected rows contain formatted times.
class MessageLog : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void add_message(int slot, int32_t code, uint32_t when, int32_t priority, const char* text) {
        message_entry& entry = status_->message_ring[slot];
        entry.code = code;
        entry.time = when;
        entry.priority = priority;
        strcpy(entry.text, text);
    }
    // The slot numbers (from 1) of the rows shown, in order.
    static std::vector<int> row_slots(const std::string& shown) {
        // Rows start after the heading that ends in "Message" and a line break, and each begins
        // with three blanks or the cursor arrow. The two characters after that are the number: "->
        // 2" gives 2. A line with another start, or without a number there, ends the list.
        std::vector<int> slots;
        size_t at = shown.find("Message\r\n");
        while ((at = shown.find("\r\n", at)) != std::string::npos) {
            at += 2;
            if (shown.compare(at, 3, "   ") != 0 && shown.compare(at, 3, "-> ") != 0)
                break;
            int slot = atoi(shown.substr(at + 3, 2).c_str());
            if (slot == 0)
                break;
            slots.push_back(slot);
        }
        return slots;
    }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The newest message is in slot 1, so the walk goes 1, 0, then wraps to 14, shown as 2, 1, 15. Two
// plus keys put the cursor on the third row, and the acknowledgement must land in slot 14, not in
// the slot with the row's own index.
TEST_F(MessageLog, RingWalkAndAcknowledge) {
    add_message(1, 2, 1000000000, 1, "newest");
    add_message(0, 3, 999999000, 2, "middle");
    add_message(14, 1, 999998000, 0, "oldest");
    status_->ring_index = 1;
    status_->message_count = 3;
    std::string shown = keys("m");
    EXPECT_EQ(session_->state, STATE_MESSAGE_LOG);
    EXPECT_EQ(session_->live, 1);
    EXPECT_EQ(row_slots(shown), (std::vector<int>{2, 1, 15})) << shown;
    EXPECT_TRUE(contains(shown, "   No  Priority  Ack  Filter       Time           Message\r\n"));
    EXPECT_TRUE(contains(shown, "->  2  warning          02   Sep  9 01:46:40 2001 newest"));
    EXPECT_TRUE(contains(shown, "    1  critical         03   Sep  9 01:30:00 2001 middle"));
    EXPECT_TRUE(contains(shown, "   15  *none*           01   Sep  9 01:13:20 2001 oldest"));
    keys("++");
    shown = keys("A");
    EXPECT_EQ(status_->message_ring[14].acknowledged, 1);
    EXPECT_EQ(status_->message_ring[0].acknowledged, 0);
    EXPECT_TRUE(contains(shown, "-> 15  *none*     x     01 ")) << shown;
    keys("+");
    EXPECT_EQ(session_->selected, 0) << "wraps after the last row";
    keys("-");
    EXPECT_EQ(session_->selected, 2) << "and before the first";
    // Acknowledging writes to the status area directly and raises no signal.
    EXPECT_EQ(hups_seen, 0);
}

TEST_F(MessageLog, FullRingWraps) {
    for (int slot = 0; slot < MESSAGE_SLOTS; slot++)
        add_message(slot, slot + 1, 1000000000 + (uint32_t)slot, 1, "m");
    status_->ring_index = 4;
    status_->message_count = 15;
    std::string shown = keys("m");
    EXPECT_EQ(row_slots(shown), (std::vector<int>{5, 4, 3, 2, 1, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6}));
    // Minus wraps from the first row to the last, row 14. Counting 14 back from slot 4 gives -10,
    // plus 15 is slot 5.
    keys("-A");
    EXPECT_EQ(status_->message_ring[5].acknowledged, 1) << "the oldest row is slot 5";
}

TEST_F(MessageLog, RowTexts) {
    add_message(0, 1000, 1000000000, 2, "OVERLOAD");
    // A priority of 7 and an acknowledged value of 3 are outside the known values; their columns
    // print nothing, not even padding, so the filter number moves left. The text is cut after 34
    // characters.
    add_message(1, 4, 1000000000, 7, "a text that is longer than thirty-four characters");
    status_->message_ring[1].acknowledged = 3;
    status_->ring_index = 1;
    status_->message_count = 2;
    std::string shown = keys("m");
    EXPECT_TRUE(contains(shown, "    1  critical         1000   Sep  9 01:46:40 2001 OVERLOAD"));
    EXPECT_TRUE(contains(shown, "->  2    04   Sep  9 01:46:40 2001 a text that is longer than thirty-\r\n"))
        << shown;
}

TEST_F(MessageLog, NoMessages) {
    status_->ring_index = -1;
    std::string shown = keys("m");
    EXPECT_TRUE(contains(shown, "Message Log\r\n\r\n\r\n"));
    EXPECT_TRUE(contains(shown, "*No Messages Logged*\r\n\r\n\r\n\r\n [A] Acknowledge"));
    EXPECT_EQ(keys("A+-D"), "") << "these need a message";
    // message_slot turns index -1 into 14, so slot 14 is where a stray acknowledgement would have
    // landed.
    EXPECT_EQ(status_->message_ring[14].acknowledged, 0);
    EXPECT_TRUE(contains(keys("\x0c"), "*No Messages Logged*"));
    EXPECT_EQ(keys("?"), "");
    keys("Q");
    EXPECT_EQ(session_->state, STATE_MAIN_MENU);
}

TEST_F(MessageLog, ReadOnlyUserCannotAcknowledge) {
    add_message(0, 1, 1000000000, 1, "m");
    status_->ring_index = 0;
    status_->message_count = 1;
    session_->write_right = 0;
    keys("m");
    EXPECT_EQ(keys("A"), "");
    EXPECT_EQ(status_->message_ring[0].acknowledged, 0);
    // Without the write right A does nothing, but D still draws the log.
    EXPECT_TRUE(contains(keys("D"), "Message Log"));
}

TEST_F(MessageLog, RefreshWhenChanged) {
    status_->ring_index = -1;
    keys("m");
    // Sets the baseline the redraw compares with, so the first redraw finds nothing new. After a
    // message is added, one redraw only raises the changed flag, the shadows are taken again, and
    // the next redraw draws and clears the flag.
    take_live_shadows(*session_);
    session_->changed = 0;
    EXPECT_EQ(output_of([&] { redraw_live_screen(*session_); }), "");
    add_message(0, 1, 1000000000, 1, "first");
    status_->ring_index = 0;
    status_->message_count = 1;
    EXPECT_EQ(output_of([&] { redraw_live_screen(*session_); }), "");
    EXPECT_EQ(session_->changed, 1);
    take_live_shadows(*session_);
    std::string shown = output_of([&] { redraw_live_screen(*session_); });
    EXPECT_TRUE(contains(shown, "\x1b[H\x1b[J")) << "drawn in full";
    EXPECT_TRUE(contains(shown, "   No  Priority  Ack  Filter       Time     Message\r\n")) << "the refresh heading";
    EXPECT_EQ(session_->changed, 0);
    // Neither the index nor the count moves here, so the comparison has to cover the entries
    // themselves.
    status_->message_ring[0].acknowledged = 1;   // by the front panel
    output_of([&] { redraw_live_screen(*session_); });
    EXPECT_EQ(session_->changed, 1);
    take_live_shadows(*session_);
    EXPECT_TRUE(contains(output_of([&] { redraw_live_screen(*session_); }), "  x   "));
}

// The step back is taken modulo the 15 slots: 1 - 2 is -1 and becomes 14, 0 - 14 becomes 1. An
// index outside the ring is folded in the same way, so 40 gives 10.
TEST(MessageSlot, WalksBackwards) {
    EXPECT_EQ(message_slot(1, 0), 1);
    EXPECT_EQ(message_slot(1, 2), 14);
    EXPECT_EQ(message_slot(0, 14), 1);
    EXPECT_EQ(message_slot(-1, 0), 14) << "a bad index stays inside the ring";
    EXPECT_EQ(message_slot(40, 0), 10);
}

}  // namespace
