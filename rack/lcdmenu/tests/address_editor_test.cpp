// The address editor: edit text and cursor, digit changes, the commit with
// its counter, SIGHUP and BOOTP flag.
#include <string.h>
#include <unistd.h>

#include "rack/lcdmenu/address_editor.h"
#include "rack/lcdmenu/menu_tree.h"
#include "rack/lcdmenu/tests/panel_fixture.h"
#include "rack/lib/shared_areas.h"
#include "rack/lib/tests/stdout_capture.h"

namespace {

using AddressEditorTest = PanelTest;

// Edits the shown node's address into `target` (dotted, zero-padded as
// the editor shows it) with the keys, then selects OK.
int type_address(panel_state& panel, const char* target) {
    int start = panel.cursor;
    for (int i = 0; target[i]; i++) {
        while (panel.cursor < start + i)
            mask_next(panel);
        if (target[i] == '.')
            continue;
        mask_select(panel);   // change mode
        // In change mode the same two calls alter the digit under the cursor. At most one of these
        // loops runs: from '0' to '9' takes nine mask_next calls, from '1' to '0' one mask_prev.
        while (panel.edit_text[panel.cursor] < target[i])
            mask_next(panel);
        while (panel.edit_text[panel.cursor] > target[i])
            mask_prev(panel);
        mask_select(panel);   // move mode
    }
    // 'y' marks the OK field in the mask; selecting there commits, and its result is -1 or the
    // status the program must end with.
    while (panel.edit_mask[panel.cursor] != 'y')
        mask_next(panel);
    return mask_select(panel);
}

// Polls for at most 100 rounds of 1 ms, so a missing signal fails the caller's check and does not
// hang the test.
void wait_hups(int count) {
    for (int i = 0; i < 100 && PanelTest::hups_ < count; i++)
        usleep(1000);
}

TEST_F(AddressEditorTest, IpEditStoresSignalsAndCountsOnce) {
    const uint8_t stored[4] = {10, 0, 0, 1};
    memcpy(config_memory->ip_address, stored, 4);
    config_memory->bootp = 1;
    uint32_t counter = config_memory->change_counter;
    panel_state panel;
    panel.node = menu_node_of_type(MENU_IP_ADDRESS);
    panel.item = 1;
    press(panel, KEY_SELECT);
    ASSERT_TRUE(panel.editing);
    EXPECT_STREQ(panel.edit_text, "IP: 010.000.000.001 OK");
    EXPECT_EQ(panel.cursor, 4);
    EXPECT_EQ(lcd(), "IP: 010.000.000.") << "the window starts at 0 on the first digit";

    EXPECT_EQ(type_address(panel, "192.168.001.020"), -1);
    wait_hups(1);
    // The zero-padded groups are read as decimal: "020" is stored as 20, not as octal 16.
    const uint8_t changed[4] = {192, 168, 1, 20};
    EXPECT_EQ(memcmp(config_memory->ip_address, changed, 4), 0);
    EXPECT_EQ(config_memory->change_counter, counter + 1);
    EXPECT_EQ(hups_, 1);
    EXPECT_EQ(config_memory->bootp, 0);
    EXPECT_FALSE(panel.editing);
    EXPECT_EQ(lcd(), "I192.168.001.020");

    press(panel, KEY_SELECT);
    EXPECT_EQ(type_address(panel, "192.168.001.020"), -1);
    // Gives an unwanted SIGHUP 20 ms to arrive before the count is checked.
    usleep(20000);
    EXPECT_EQ(hups_, 1) << "an equal address sends nothing";
    EXPECT_EQ(config_memory->change_counter, counter + 1);
}

// One commit: the node whose address is edited, the text typed, and the flag before and after it.
struct bootp_case {
    uint32_t node;
    const char* address;
    int32_t bootp_before;
    int32_t bootp_after;
};

TEST_F(AddressEditorTest, OnlyTheIpAddressSetsTheBootpFlag) {
    const bootp_case cases[] = {
        {MENU_IP_ADDRESS, "000.000.000.000", 0, 1},
        {MENU_IP_ADDRESS, "010.000.000.002", 1, 0},
        {MENU_NETMASK, "000.000.000.000", 0, 0},
        {MENU_GATEWAY, "000.000.000.000", 1, 1},
    };
    for (const bootp_case& c : cases) {
        const uint8_t stored[4] = {10, 0, 0, 1};
        memcpy(config_memory->ip_address, stored, 4);
        memcpy(config_memory->netmask, stored, 4);
        memcpy(config_memory->gateway, stored, 4);
        config_memory->bootp = c.bootp_before;
        panel_state panel;
        panel.node = menu_node_of_type(c.node);
        panel.item = 1;
        press(panel, KEY_SELECT);
        EXPECT_EQ(type_address(panel, c.address), -1);
        EXPECT_EQ(config_memory->bootp, c.bootp_after) << "node " << c.node << " " << c.address;
    }
}

TEST_F(AddressEditorTest, WindowFollowsTheCursorAndDigitsStayInRange) {
    panel_state panel;
    panel.node = menu_node_of_type(MENU_BROADCAST);
    panel.item = 1;
    press(panel, KEY_SELECT);
    EXPECT_EQ(panel.cursor, 7);
    mask_prev(panel);
    EXPECT_EQ(panel.cursor, 7) << "nothing before the first field";
    // 30 steps are more than the 17 positions between 7 and 24, so the surplus ones show that the
    // cursor stops at the last field.
    for (int i = 0; i < 30; i++)
        mask_next(panel);
    EXPECT_EQ(panel.cursor, 24) << "the last field";
    EXPECT_EQ(lcd(), "00.000 OK       ");
    sim_board copy;
    sim_snapshot(board_, &copy);
    EXPECT_TRUE(copy.lcd.cursor_on && copy.lcd.blink_on);
    // The cursor is at 24 in the text and the 16-character window starts at 16, which leaves
    // position 8 on the display.
    EXPECT_EQ(sim_lcd_cursor_position(&copy.lcd), 8);

    while (panel.edit_mask[panel.cursor] != 'd')
        mask_prev(panel);
    mask_select(panel);
    // Twelve steps exceed the ten digits, so a digit that wrapped would not end on '9' here or on
    // '0' below.
    for (int i = 0; i < 12; i++)
        mask_next(panel);
    EXPECT_EQ(panel.edit_text[panel.cursor], '9');
    for (int i = 0; i < 12; i++)
        mask_prev(panel);
    EXPECT_EQ(panel.edit_text[panel.cursor], '0');

    // The menu key leaves the editor without a commit, hence no SIGHUP.
    press(panel, KEY_MENU);
    EXPECT_FALSE(panel.editing);
    EXPECT_EQ(panel.node, nullptr);
    EXPECT_EQ(hups_, 0);
}

// Without a daemon pid the commit cannot signal, and the select on OK returns 1 in place of -1.
// The message goes to standard output, so the whole edit runs inside the capture.
TEST_F(AddressEditorTest, UnsignalledDaemonEndsWithStatusOne) {
    config_memory->daemon_pid = 0;
    panel_state panel;
    panel.node = menu_node_of_type(MENU_GATEWAY);
    panel.item = 1;
    press(panel, KEY_SELECT);
    int status = 0;
    std::string shown = captured_stdout([&] { status = type_address(panel, "010.000.000.009"); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(shown, "Can't signal vigild");
}

}  // namespace
