// The panel's fixed menu tree. Item 0 of every node is Exit; the renderer
// writes the line of items 1 up (an index it does not know gives a line
// of question marks).
#pragma once
#include <stdint.h>

#include "rack/lcdmenu/panel.h"

enum { LINE_SIZE = 17 };

using menu_renderer = void (*)(const panel_state& panel, int item, char line[LINE_SIZE]);

struct menu_node {
    uint32_t type;
    int32_t items;
    menu_renderer render;
    const menu_node* parent;
    int32_t index_in_parent;
    const menu_node* const* children;   // by item, from item 1; null: a leaf node
};

enum menu_type : uint32_t {
    MENU_ROOT = 0,
    MENU_IO = 1,
    MENU_NETWORK = 2,
    MENU_FILTER = 4,
    MENU_AUX_VOLTAGE = 5,
    MENU_CONFIRM = 6,
    MENU_TEMPERATURE = 7,
    MENU_HUMIDITY = 8,
    MENU_DIGITAL_INPUTS = 9,
    MENU_ALERT_INPUTS = 10,
    MENU_OUTPUTS = 11,
    MENU_MAINS = 12,
    MENU_INTERFACE = 13,
    MENU_SNMP = 14,
    MENU_IP_ADDRESS = 15,
    MENU_BROADCAST = 16,
    MENU_NETMASK = 17,
    MENU_GATEWAY = 18,
    MENU_READ_COMMUNITY = 19,
    MENU_WRITE_COMMUNITY = 20,
    MENU_TRAP_COMMUNITY = 21,
    MENU_TRAP_DESTINATIONS = 22,
    MENU_NAME = 23,
    MENU_LOCATION = 24,
    MENU_CONTACT = 25,
};

extern const menu_node root_menu;
// The node of a type (null for none).
const menu_node* menu_node_of_type(uint32_t type);

// The alert inputs use items 0 and 9 to 12; the digital inputs skip 9-12.
enum { FIRST_ALERT_ITEM = 9, LAST_ALERT_ITEM = 12, LAST_DIGITAL_ITEM = 8, FIRST_UPS_ITEM = 13 };

// The line of an item (item 0: Exit), cut to 16 characters.
void menu_item_line(const panel_state& panel, const menu_node& node, int item, char line[LINE_SIZE]);
// The live value an item of types 4-12 shows (0 for the others), compared
// with the shadow to find what to redraw.
int64_t menu_item_value(const panel_state& panel, const menu_node& node, int item);
