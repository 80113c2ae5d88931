// The menu tree's navigation and lines, the message ring walk and its line.
#include <string.h>
#include <unistd.h>

#include "rack/lcdmenu/menu_tree.h"
#include "rack/lcdmenu/message_walk.h"
#include "rack/lcdmenu/tests/panel_fixture.h"
#include "rack/lib/shared_areas.h"

namespace {

using MenuTest = PanelTest;

// A starting place, one key, and the full 16 characters the display must then show.
struct navigation_case {
    uint32_t node;
    int item;
    uint8_t key;
    const char* shown;
};

// Item 0 is Exit and the items form a ring: in the root, next from 5 gives 0 and previous from 0
// gives 5. The two input nodes share one numbering. Alert inputs are items 9 to 12, so the digital
// inputs jump from 8 to 13 and back, while the alert node goes from 0 straight to 9 and from 12 to
// 0.
TEST_F(MenuTest, NavigationWrapsAndJumps) {
    const navigation_case cases[] = {
        {MENU_ROOT, 5, KEY_NEXT, "      Exit      "},
        {MENU_ROOT, 0, KEY_PREVIOUS, "    Confirm     "},
        {MENU_IO, 6, KEY_NEXT, "      Exit      "},
        {MENU_DIGITAL_INPUTS, 8, KEY_NEXT, "UPS In 1: Off   "},
        {MENU_DIGITAL_INPUTS, 13, KEY_PREVIOUS, "Dig. In 8: Off  "},
        {MENU_DIGITAL_INPUTS, 0, KEY_PREVIOUS, "UPS In 2: Off   "},
        {MENU_ALERT_INPUTS, 0, KEY_NEXT, "Alert In 1: Off "},
        {MENU_ALERT_INPUTS, 12, KEY_NEXT, "      Exit      "},
        {MENU_ALERT_INPUTS, 0, KEY_PREVIOUS, "Alert In 4: Off "},
        {MENU_ALERT_INPUTS, 9, KEY_PREVIOUS, "      Exit      "},
    };
    for (const navigation_case& c : cases) {
        panel_state panel;
        panel.node = menu_node_of_type(c.node);
        panel.item = c.item;
        press(panel, c.key);
        EXPECT_EQ(lcd(), c.shown) << "node " << c.node << " item " << c.item << " key " << (int)c.key;
    }
}

TEST_F(MenuTest, SelectOpensChildrenAndExitReturnsToTheParentItem) {
    panel_state panel;
    press(panel, KEY_MENU);
    EXPECT_EQ(lcd(), "    Network     ");
    press(panel, KEY_NEXT);
    press(panel, KEY_SELECT);   // I/O
    EXPECT_EQ(lcd(), "Digital Outputs ");
    press(panel, KEY_NEXT);
    press(panel, KEY_NEXT);
    press(panel, KEY_SELECT);   // alert inputs open at item 9
    EXPECT_EQ(lcd(), "Alert In 1: Off ");
    EXPECT_EQ(panel.item, FIRST_ALERT_ITEM);
    // Moves to Exit directly; the next key works from the item in the state, not from what is
    // drawn.
    panel.item = 0;
    press(panel, KEY_SELECT);
    EXPECT_EQ(panel.node, menu_node_of_type(MENU_IO));
    EXPECT_EQ(panel.item, 3);
    press(panel, KEY_MENU);
    EXPECT_EQ(panel.node, nullptr);
    EXPECT_EQ(panel.idle_line, 0);
}

struct line_case {
    uint32_t node;
    int item;
    const char* line;
};

// Sets up one value for each form a line can take, then builds the lines without drawing them.
// Some come back shorter than 16 characters, since show_line does the padding. The community name
// is not set here and comes from the defaults loaded in SetUp.
TEST_F(MenuTest, LinesOfValuesLimitsAndUnknownIndexes) {
    config_memory->temperatures[0].value = -272;
    config_memory->temperatures[1].value = 23;
    config_memory->humidities[0].value = 91;
    config_memory->humidities[1].value = 5;
    config_memory->mains[0].voltage = 276;
    config_memory->mains[1].voltage = 230;
    // "F1:X" takes 4 of the 16 characters, so 12 are left for the description: "Door open, r".
    strcpy(config_memory->filters[0].description, "Door open, rack 12");
    config_memory->filters[0].effect = 1;
    status_memory->filter_disabled[0] = 1;
    strcpy(config_memory->filters[1].description, "Smoke");
    config_memory->filters[1].effect = 1;
    status_memory->filter_result[1] = 1;
    config_memory->filters[2].effect = 0;
    strcpy(config_memory->filters[3].description, "Heat");
    // This filter has no effect now but a saved one, which is enough for the confirm line to show
    // its description and not "No Confirm".
    config_memory->filters[3].effect = 0;
    config_memory->filters[3].confirmation = 1;
    status_memory->saved_effect[3] = 1;
    config_memory->filters[4].effect = 1;
    config_memory->filters[4].confirmation = 0;
    config_memory->overload_state = 1;
    config_memory->trap_destination_count = 1;
    const line_case cases[] = {
        {MENU_TEMPERATURE, 1, "Temp1: No Sensor"},
        {MENU_TEMPERATURE, 2, "Temp2: 23\337C"},
        {MENU_HUMIDITY, 1, "Hum 1: No Sensor"},
        {MENU_HUMIDITY, 2, "Hum 2:  5 %"},
        {MENU_MAINS, 1, "Mains 1: No Volt"},
        {MENU_MAINS, 2, "Mains 2: 230 V"},
        {MENU_FILTER, 1, "F1:XDoor open, r"},
        {MENU_FILTER, 2, "F2:!Smoke       "},
        {MENU_FILTER, 3, "F3: inactive"},
        {MENU_CONFIRM, 4, "F4:*Heat        "},
        {MENU_CONFIRM, 5, "F5: No Confirm"},
        {MENU_AUX_VOLTAGE, 1, "Aux.Volt.: Off"},
        {MENU_TRAP_DESTINATIONS, 2, "2: undefined"},
        {MENU_WRITE_COMMUNITY, 1, "WC: tamblor"},
        {MENU_TEMPERATURE, 5, "????????????????"},
        {MENU_ROOT, 6, "      ????      "},
    };
    // Its status_copy stays zero, so the X, ! and * marks must come from the shared status area.
    panel_state panel;
    for (const line_case& c : cases) {
        char line[LINE_SIZE];
        menu_item_line(panel, *menu_node_of_type(c.node), c.item, line);
        EXPECT_STREQ(line, c.line) << "node " << c.node << " item " << c.item;
    }
}

TEST_F(MenuTest, ShownValueRedrawsOnChangeOnly) {
    panel_state panel;
    panel.node = menu_node_of_type(MENU_TEMPERATURE);
    panel.item = 1;
    config_memory->temperatures[0].value = 20;
    // Setting the item by hand draws nothing. Going to Exit and back draws item 1 and records its
    // value, so the refresh below has something to compare with.
    press(panel, KEY_PREVIOUS);
    press(panel, KEY_NEXT);
    // The simulated display reports the degree byte \337 as a question mark.
    EXPECT_EQ(lcd(), "Temp1: 20?C     ");
    config_memory->temperatures[0].value = -300;
    refresh_shown_item(panel);
    EXPECT_EQ(lcd(), "Temp1: No Sensor");
}

// A panel placed on an item without drawing it; the display keeps its old text until a key or a
// refresh.
panel_state shown(uint32_t node, int item) {
    panel_state panel;
    panel.node = menu_node_of_type(node);
    panel.item = item;
    return panel;
}

// Item 3 is filters[2], as item 0 is Exit. Without a saved effect, select turns an effective
// filter off and a disabled one on again, and leaves 0, 0, 0 alone. With a saved effect the result
// is disabled, even for a filter that already was (1, 1, 1 stays 1). The lock must be free after
// each select.
TEST_F(MenuTest, FilterSelectDisablesAndReenables) {
    const struct {
        int32_t effect, disabled;
        uint8_t saved;
        int32_t after;
    } cases[] = {{1, 0, 0, 1}, {1, 1, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}};
    for (auto& c : cases) {
        config_memory->filters[2].effect = c.effect;
        status_memory->filter_disabled[2] = c.disabled;
        status_memory->saved_effect[2] = c.saved;
        panel_state panel = shown(MENU_FILTER, 3);
        press(panel, KEY_SELECT);
        EXPECT_EQ(status_memory->filter_disabled[2], c.after)
            << "effect " << c.effect << " disabled " << c.disabled << " saved " << (int)c.saved;
        EXPECT_EQ(config_memory->lock_pid, 0u);
    }
    // Another program holds the lock: nothing changes.
    config_memory->lock_pid = (uint32_t)getppid();
    config_memory->filters[2].effect = 1;
    status_memory->filter_disabled[2] = 0;
    panel_state panel = shown(MENU_FILTER, 3);
    // The values are those of the first row, which gave 1, so a result of 0 means that the lock
    // stopped the change.
    press(panel, KEY_SELECT);
    EXPECT_EQ(status_memory->filter_disabled[2], 0);
}

TEST_F(MenuTest, ConfirmRequestOnlyForAnActiveConfirmableFilter) {
    filter_entry& filter = config_memory->filters[0];
    filter.effect = 1;
    filter.confirmation = 1;
    panel_state panel = shown(MENU_CONFIRM, 1);
    press(panel, KEY_SELECT);
    EXPECT_EQ(filter.confirm_request, 0) << "not active in the copy";
    // Only the panel's copy is changed, not the shared area: the copy decides whether a filter
    // counts as active.
    panel.status_copy.filter_result[0] = 1;
    press(panel, KEY_SELECT);
    EXPECT_EQ(filter.confirm_request, 1);
}

// Each reset is tried first while its condition is missing, then with it present. Only the two
// accepted requests count as changes, hence counter + 2.
TEST_F(MenuTest, ResetsCountTheChangeAndSendNoSignal) {
    uint32_t counter = config_memory->change_counter;
    panel_state aux = shown(MENU_AUX_VOLTAGE, 1);
    press(aux, KEY_SELECT);
    EXPECT_EQ(config_memory->aux_voltage_reset_request, 0) << "no overload";
    config_memory->overload_state = 1;
    // The recorded value is still 0, so the overload state of 1 counts as a change and the line is
    // drawn.
    refresh_shown_item(aux);
    EXPECT_EQ(lcd(), "Aux.Volt.: Off  ");
    press(aux, KEY_SELECT);
    EXPECT_EQ(config_memory->aux_voltage_reset_request, 1);
    EXPECT_EQ(lcd(), "Aux.Volt. Reset ");
    refresh_shown_item(aux);
    EXPECT_EQ(lcd(), "Aux.Volt. Reset ") << "kept until the overload state changes";

    // Item 10 is the second alert input: index 9 in the inputs, but "A2" on the display.
    panel_state alert = shown(MENU_ALERT_INPUTS, 10);
    press(alert, KEY_SELECT);
    EXPECT_EQ(config_memory->inputs[9].alert_reset_request, 0) << "input not active";
    config_memory->inputs[9].state = 1;
    press(alert, KEY_SELECT);
    EXPECT_EQ(config_memory->inputs[9].alert_reset_request, 1);
    EXPECT_EQ(lcd(), "A2: RESET       ");
    EXPECT_EQ(config_memory->change_counter, counter + 2);
    EXPECT_EQ(config_memory->lock_pid, 0u);
    EXPECT_EQ(hups_, 0);
}

// Units are cut, not rounded: 3599 seconds are 59 whole minutes, and 90000 seconds are one whole
// day. The pairs sit on both sides of each change of unit.
TEST(MessageAge, LargestWholeUnit) {
    const struct {
        long seconds;
        const char* text;
    } cases[] = {{0, "00s"}, {59, "59s"}, {60, "01m"}, {3599, "59m"}, {3600, "01h"}, {86399, "23h"},
                 {90000, "01d"}};
    for (auto& c : cases) {
        char text[AGE_TEXT_SIZE];
        message_age_text(c.seconds, text);
        EXPECT_STREQ(text, c.text) << c.seconds;
    }
}

// A ring whose newest message is at ring_index, with count messages going back from there. All
// slots start acknowledged, so a test clears only those it wants found.
sysstat ring_with(int ring_index, int count) {
    sysstat status = {};
    status.ring_index = ring_index;
    status.message_count = count;
    for (message_entry& entry : status.message_ring)
        entry.acknowledged = 1;
    return status;
}

TEST(MessageWalk, TwoUnacknowledgedBothDirections) {
    // Slots 0-2 hold messages (2 newest); 2 and 0 are unacknowledged.
    sysstat status = ring_with(2, 3);
    status.message_ring[2].acknowledged = 0;
    status.message_ring[0].acknowledged = 0;
    EXPECT_EQ(count_unacknowledged(status), 2);
    EXPECT_EQ(refresh_shown_slot(status, 2), 2);
    EXPECT_EQ(refresh_shown_slot(status, 1), 0) << "acknowledged: the next older one";
    EXPECT_EQ(refresh_shown_slot(status, 7), 2) << "invalid: from the ring index";
    EXPECT_EQ(older_unacknowledged(status, 2), 0);
    EXPECT_EQ(older_unacknowledged(status, 0), 2) << "past the oldest: back to the ring index";
    EXPECT_EQ(newer_unacknowledged(status, 0), 2);
    EXPECT_EQ(newer_unacknowledged(status, 2), 0) << "past the newest: from the oldest";
}

// The ring has 15 slots. With the newest at 1 and four messages, the oldest is at 1 - 3 = -2,
// which wraps to 13. Slot 12 is ignored until the count reaches MESSAGE_SLOTS and every slot holds
// a message. An empty ring has index -1 and no valid slot.
TEST(MessageWalk, WrappedRingAndFullRing) {
    sysstat status = ring_with(1, 4);   // slots 13, 14, 0, 1
    EXPECT_TRUE(message_slot_valid(status, 13));
    EXPECT_TRUE(message_slot_valid(status, 1));
    EXPECT_FALSE(message_slot_valid(status, 12));
    EXPECT_FALSE(message_slot_valid(status, 2));
    status.message_ring[13].acknowledged = 0;
    status.message_ring[12].acknowledged = 0;   // not a message
    EXPECT_EQ(count_unacknowledged(status), 1);
    EXPECT_EQ(older_unacknowledged(status, 1), 13);
    status.message_count = MESSAGE_SLOTS;
    EXPECT_EQ(count_unacknowledged(status), 2);
    EXPECT_EQ(message_slot_valid(ring_with(-1, 0), 0), false);
}

// Count and age take 7 characters with their spaces, which leaves 9 for the text: "Filter 1 ". A
// count of 0 is drawn as 15. Slot 15 is past the last slot, 14, so the line falls back to the
// count alone.
TEST(MessageLine, CountAgeAndText) {
    sysstat status = ring_with(0, 1);
    status.message_ring[0].time = 1000;
    strcpy(status.message_ring[0].text, "Filter 1 Smoke alarm");
    char line[LINE_SIZE];
    message_line(status, 0, 2, 1059, line);
    EXPECT_STREQ(line, "02 59s Filter 1 ");
    message_line(status, 0, 0, 1000 + 3600, line);
    EXPECT_STREQ(line, "15 01h Filter 1 ");
    message_line(status, 15, 3, 1000, line);
    EXPECT_STREQ(line, "3 msg (unkown)");
}

}  // namespace
