/*
 * Builds the front panel's menu as constant, linked nodes and turns a node and an item number into
 * a 16-column line. A node names its renderer, its parent and, unless it is a leaf, its children;
 * menu_item_line answers item 0 itself and hands other items to the renderer. The leaf renderers
 * read the shared areas directly, except for the outputs, which come from the caller's status
 * copy, and nothing here takes a lock. menu_item_value condenses the state behind a line into one
 * number, so a caller can compare numbers instead of text. Items count from 1 and arrays from 0,
 * so range checks come before the indexing.
 */
#include "rack/lcdmenu/menu_tree.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "rack/lib/network.h"
#include "rack/lib/shared_areas.h"

namespace {

// These three lines fill all 16 columns, so nothing of an earlier line stays visible beside them.
constexpr const char* exit_line = "      Exit      ";
constexpr const char* unknown_value_line = "????????????????";
constexpr const char* unknown_entry_line = "      ????      ";
// The limits separate readings from a missing sensor or voltage: -272 is No Sensor while -271 is
// still shown, humidity 91 is No Sensor while 90 is shown, and mains 276 is No Volt while 275 is
// shown.
constexpr int no_temperature_below = -271;
constexpr int no_humidity_from = 91;
constexpr int no_mains_from = 276;
// Octal 337 is 0xDF, the degree sign in the HD44780's common character ROM; the Latin-1 code 0xB0
// would draw something else.
constexpr char degree_sign = '\337';

// Declared apart from the definition because GCC takes the format attribute here but not after the
// declarator of a definition. With it the compiler checks the arguments from the third on against
// the format string.
void linef(char line[LINE_SIZE], const char* format, ...) __attribute__((format(printf, 2, 3)));
void linef(char line[LINE_SIZE], const char* format, ...) {
    va_list args;
    va_start(args, format);
    // At most 16 characters and a zero are written, so renderers need not measure their text:
    // whatever runs past the display width is dropped.
    vsnprintf(line, LINE_SIZE, format, args);
    va_end(args);
}

// A line from a table of fixed lines (items 1 up).
template <size_t N>
void table_line(const char* const (&lines)[N], int item, char line[LINE_SIZE]) {
    // N is taken from the array, so the bound follows the table when a line is added. Items
    // outside 1 to N get the entry of question marks rather than an index outside the table.
    linef(line, "%s", item >= 1 && item <= (int)N ? lines[item - 1] : unknown_entry_line);
}

// Text fields of the areas need not end in a zero.
template <size_t N>
int text_length(const char (&text)[N]) {
    // A field filled to its last byte gives N, and no byte beyond it is read. The result serves as
    // the precision of %.*s, which must be an int and keeps printf inside the field too.
    return (int)strnlen(text, N);
}

// Guards the item - 1 index used by the renderers and menu_item_value: item 0, which is Exit,
// would otherwise become index -1.
bool valid_channel(int item, int count) { return item >= 1 && item <= count; }

// Any nonzero state counts as on, not just 1.
const char* on_off(int32_t state) { return state ? "On" : "Off"; }

void render_root(const panel_state&, int item, char line[LINE_SIZE]) {
    // Line n here, entry n - 1 of root_children and that child's index_in_parent must name the
    // same menu. Reordering one of them alone makes Select open a different menu from the one on
    // display. The other tables of submenu names are tied to their children in the same way.
    static const char* const lines[] = {"    Network     ", "      I/O       ", "     Filter     ",
                                        "  Aux. Voltage  ", "    Confirm     "};
    table_line(lines, item, line);
}

void render_io(const panel_state&, int item, char line[LINE_SIZE]) {
    static const char* const lines[] = {"Digital Outputs ", " Digital Inputs ", "    Alert In    ",
                                        "  Temperature   ", "    Humidity    ", "Mains Monitoring"};
    table_line(lines, item, line);
}

void render_network(const panel_state&, int item, char line[LINE_SIZE]) {
    static const char* const lines[] = {"   Interface    ", "      SNMP      "};
    table_line(lines, item, line);
}

void render_interface(const panel_state&, int item, char line[LINE_SIZE]) {
    static const char* const lines[] = {"   IP Address   ", "   Broadcast    ", "    Netmask     ",
                                        "    Gateway     "};
    table_line(lines, item, line);
}

void render_snmp(const panel_state&, int item, char line[LINE_SIZE]) {
    static const char* const lines[] = {"      Name      ", "    Location    ", "    Contact     ",
                                        " Read Community ", "Write Community ", " Trap Community ",
                                        "Trap Destination"};
    table_line(lines, item, line);
}

void render_filter(const panel_state&, int item, char line[LINE_SIZE]) {
    if (!valid_channel(item, FILTER_COUNT))
        return linef(line, "%s", unknown_value_line);
    const filter_entry& filter = config_memory->filters[item - 1];
    int k = item - 1;
    // A filter still counts as active while only its saved effect remains, so both must be zero
    // for this line.
    if (filter.effect == 0 && status_memory->saved_effect[k] == 0)
        return linef(line, "F%d: inactive", item);
    // Disabled wins over a result: a disabled filter with a nonzero result shows X, not the
    // exclamation mark. Item 2, not disabled, with a nonzero result and the description "Door",
    // gives "F2:!Door" padded to 16 columns.
    char mark = status_memory->filter_disabled[k] ? 'X' : status_memory->filter_result[k] ? '!' : ' ';
    linef(line, "F%d:%c%-12.*s", item, mark, text_length(filter.description), filter.description);
}

void render_confirm(const panel_state&, int item, char line[LINE_SIZE]) {
    if (!valid_channel(item, FILTER_COUNT))
        return linef(line, "%s", unknown_value_line);
    const filter_entry& filter = config_memory->filters[item - 1];
    int k = item - 1;
    bool effect_on = filter.effect != 0;
    bool saved = status_memory->saved_effect[k] != 0;
    // There is something to confirm only when the current and the saved effect disagree and the
    // filter asks for confirmation. Both on or both off gives No Confirm whatever the flag says.
    if (effect_on == saved || !filter.confirmation)
        return linef(line, "F%d: No Confirm", item);
    // Past the check above exactly one of the two is on. The star therefore means that the effect
    // is gone but still saved; otherwise the effect is present and not saved, and the mark tells
    // whether the filter has a result.
    char mark = saved ? '*' : status_memory->filter_result[k] ? '!' : ' ';
    linef(line, "F%d:%c%-12.*s", item, mark, text_length(filter.description), filter.description);
}

void render_aux_voltage(const panel_state&, int item, char line[LINE_SIZE]) {
    if (item != 1)
        return linef(line, "%s", unknown_value_line);
    // State 1 is the only one shown as Off, and also the only one in which reset_aux_voltage in
    // panel.cpp acts.
    linef(line, "%s", config_memory->overload_state == 1 ? "Aux.Volt.: Off" : "Aux.Volt.: On");
}

void render_temperature(const panel_state&, int item, char line[LINE_SIZE]) {
    if (!valid_channel(item, TEMPERATURE_COUNT))
        return linef(line, "%s", unknown_value_line);
    int value = config_memory->temperatures[item - 1].value;
    if (value < no_temperature_below)
        return linef(line, "Temp%d: No Sensor", item);
    linef(line, "Temp%d: %d%c%c", item, value, degree_sign, 'C');
}

void render_humidity(const panel_state&, int item, char line[LINE_SIZE]) {
    if (!valid_channel(item, HUMIDITY_COUNT))
        return linef(line, "%s", unknown_value_line);
    int value = config_memory->humidities[item - 1].value;
    if (value >= no_humidity_from)
        return linef(line, "Hum %d: No Sensor", item);
    linef(line, "Hum %d: %2d %%", item, value);
}

void render_digital_inputs(const panel_state&, int item, char line[LINE_SIZE]) {
    // Items 1 to 8 are the plain inputs, 13 and 14 the two UPS inputs; 9 to 12 belong to the alert
    // menu and get question marks here. The item indexes one inputs array shared by both menus, so
    // item 13 reads inputs[12] and is labelled "UPS In 1".
    if (item >= 1 && item <= LAST_DIGITAL_ITEM)
        return linef(line, "Dig. In %d: %s", item, on_off(config_memory->inputs[item - 1].state));
    if (item >= FIRST_UPS_ITEM && item < FIRST_UPS_ITEM + 2)
        return linef(line, "UPS In %d: %s", item - FIRST_UPS_ITEM + 1,
                     on_off(config_memory->inputs[item - 1].state));
    linef(line, "%s", unknown_value_line);
}

void render_alert_inputs(const panel_state&, int item, char line[LINE_SIZE]) {
    // The item stays the input's own number and only the label is shifted: item 9 reads inputs[8]
    // and shows "Alert In 1", item 12 reads inputs[11] and shows "Alert In 4".
    if (item < FIRST_ALERT_ITEM || item > LAST_ALERT_ITEM)
        return linef(line, "%s", unknown_value_line);
    linef(line, "Alert In %d: %s", item - FIRST_ALERT_ITEM + 1, on_off(config_memory->inputs[item - 1].state));
}

void render_outputs(const panel_state& panel, int item, char line[LINE_SIZE]) {
    if (!valid_channel(item, OUTPUT_COUNT))
        return linef(line, "%s", unknown_value_line);
    // Output states come from the panel's private copy, so this line is as recent as the last
    // copy_status_memory, while the filter lines read the live area.
    linef(line, "Output %d: %s", item, on_off(panel.status_copy.output_state[item - 1]));
}

void render_mains(const panel_state&, int item, char line[LINE_SIZE]) {
    if (!valid_channel(item, MAINS_CHANNELS))
        return linef(line, "%s", unknown_value_line);
    int value = config_memory->mains[item - 1].voltage;
    if (value >= no_mains_from)
        return linef(line, "Mains %d: No Volt", item);
    linef(line, "Mains %d: %3d V", item, value);
}

// The four address items: tag letter and field.
void address_line(char tag, const ipv4_bytes& address, int item, char line[LINE_SIZE]) {
    if (item != 1)
        return linef(line, "%s", unknown_value_line);
    // The one-letter tag leaves 15 columns, exactly the length of the longest dotted IPv4 address.
    linef(line, "%c%s", tag, format_address(address));
}
void render_ip(const panel_state&, int item, char line[LINE_SIZE]) {
    address_line('I', config_memory->ip_address, item, line);
}
void render_broadcast(const panel_state&, int item, char line[LINE_SIZE]) {
    address_line('B', config_memory->broadcast_address, item, line);
}
void render_netmask(const panel_state&, int item, char line[LINE_SIZE]) {
    address_line('N', config_memory->netmask, item, line);
}
void render_gateway(const panel_state&, int item, char line[LINE_SIZE]) {
    address_line('G', config_memory->gateway, item, line);
}

// The tag takes its width from the 16 columns: "RC: " leaves twelve for the text, "N: " leaves
// thirteen, and the rest is cut.
template <size_t N>
void text_item(const char* tag, const char (&text)[N], int item, char line[LINE_SIZE]) {
    if (item != 1)
        return linef(line, "%s", unknown_value_line);
    linef(line, "%s%.*s", tag, text_length(text), text);
}
void render_read_community(const panel_state&, int item, char line[LINE_SIZE]) {
    text_item("RC: ", config_memory->read_community, item, line);
}
void render_write_community(const panel_state&, int item, char line[LINE_SIZE]) {
    text_item("WC: ", config_memory->write_community, item, line);
}
void render_trap_community(const panel_state&, int item, char line[LINE_SIZE]) {
    text_item("TC: ", config_memory->trap_community, item, line);
}
void render_name(const panel_state&, int item, char line[LINE_SIZE]) {
    text_item("N: ", config_memory->name, item, line);
}
void render_location(const panel_state&, int item, char line[LINE_SIZE]) {
    text_item("L: ", config_memory->location, item, line);
}
void render_contact(const panel_state&, int item, char line[LINE_SIZE]) {
    text_item("C: ", config_memory->contact, item, line);
}

void render_trap_destinations(const panel_state&, int item, char line[LINE_SIZE]) {
    if (!valid_channel(item, MAX_TRAP_DESTINATIONS))
        return linef(line, "%s", unknown_value_line);
    // Entries past the stored count are announced as undefined without being read, so old contents
    // there do not reach the display.
    if (item > config_memory->trap_destination_count)
        return linef(line, "%d: undefined", item);
    linef(line, "T %d %s", item, format_address(config_memory->trap_destinations[item - 1]));
}

}  // namespace

// Parents point to children and children to parents, so the nodes must be declared before the
// tables. A const object at namespace scope needs extern for this; without it the line would be a
// definition lacking an initialiser.
extern const menu_node io_menu, network_menu, filter_menu, aux_voltage_menu, confirm_menu, temperature_menu,
    humidity_menu, digital_inputs_menu, alert_inputs_menu, outputs_menu, mains_menu, interface_menu, snmp_menu,
    ip_menu, broadcast_menu, netmask_menu, gateway_menu, read_community_menu, write_community_menu,
    trap_community_menu, trap_destinations_menu, name_menu, location_menu, contact_menu;

namespace {

// Entry i is the child opened by item i + 1, since item 0 is Exit. The array's length is not
// stored with it: select_item relies on the node's item count, which must not exceed the entries
// here.
const menu_node* const root_children[] = {&network_menu, &io_menu, &filter_menu, &aux_voltage_menu,
                                          &confirm_menu};
const menu_node* const io_children[] = {&outputs_menu,     &digital_inputs_menu, &alert_inputs_menu,
                                        &temperature_menu, &humidity_menu,       &mains_menu};
const menu_node* const network_children[] = {&interface_menu, &snmp_menu};
const menu_node* const interface_children[] = {&ip_menu, &broadcast_menu, &netmask_menu, &gateway_menu};
const menu_node* const snmp_children[] = {&name_menu,            &location_menu,        &contact_menu,
                                          &read_community_menu,  &write_community_menu, &trap_community_menu,
                                          &trap_destinations_menu};

}  // namespace

// The fields are type, highest item, renderer, parent, own item number in the parent, and
// children. For io_menu the 2 matches root_children[1] and the second line of render_root, so
// leaving it by Exit puts the display back on the I/O line.
const menu_node root_menu = {MENU_ROOT, 5, render_root, nullptr, 0, root_children};
const menu_node io_menu = {MENU_IO, 6, render_io, &root_menu, 2, io_children};
const menu_node network_menu = {MENU_NETWORK, 2, render_network, &root_menu, 1, network_children};
const menu_node filter_menu = {MENU_FILTER, FILTER_COUNT, render_filter, &root_menu, 3, nullptr};
const menu_node aux_voltage_menu = {MENU_AUX_VOLTAGE, 1, render_aux_voltage, &root_menu, 4, nullptr};
const menu_node confirm_menu = {MENU_CONFIRM, FILTER_COUNT, render_confirm, &root_menu, 5, nullptr};
const menu_node temperature_menu = {MENU_TEMPERATURE, 4, render_temperature, &io_menu, 4, nullptr};
const menu_node humidity_menu = {MENU_HUMIDITY, 4, render_humidity, &io_menu, 5, nullptr};
// 14 is the highest item number, not the number of inputs: stepping skips items 9 to 12, which
// leaves ten.
const menu_node digital_inputs_menu = {MENU_DIGITAL_INPUTS, 14, render_digital_inputs, &io_menu, 2, nullptr};
// The 4 does not bound this menu's items, which run from 9 to 12; next_item and previous_item use
// the alert constants for this type instead.
const menu_node alert_inputs_menu = {MENU_ALERT_INPUTS, 4, render_alert_inputs, &io_menu, 3, nullptr};
const menu_node outputs_menu = {MENU_OUTPUTS, 4, render_outputs, &io_menu, 1, nullptr};
const menu_node mains_menu = {MENU_MAINS, 3, render_mains, &io_menu, 6, nullptr};
const menu_node interface_menu = {MENU_INTERFACE, 4, render_interface, &network_menu, 1, interface_children};
const menu_node snmp_menu = {MENU_SNMP, 7, render_snmp, &network_menu, 2, snmp_children};
const menu_node ip_menu = {MENU_IP_ADDRESS, 1, render_ip, &interface_menu, 1, nullptr};
const menu_node broadcast_menu = {MENU_BROADCAST, 1, render_broadcast, &interface_menu, 2, nullptr};
const menu_node netmask_menu = {MENU_NETMASK, 1, render_netmask, &interface_menu, 3, nullptr};
const menu_node gateway_menu = {MENU_GATEWAY, 1, render_gateway, &interface_menu, 4, nullptr};
const menu_node read_community_menu = {MENU_READ_COMMUNITY, 1, render_read_community, &snmp_menu, 4, nullptr};
const menu_node write_community_menu = {MENU_WRITE_COMMUNITY, 1, render_write_community, &snmp_menu, 5, nullptr};
const menu_node trap_community_menu = {MENU_TRAP_COMMUNITY, 1, render_trap_community, &snmp_menu, 6, nullptr};
const menu_node trap_destinations_menu = {MENU_TRAP_DESTINATIONS, MAX_TRAP_DESTINATIONS, render_trap_destinations,
                                          &snmp_menu, 7, nullptr};
const menu_node name_menu = {MENU_NAME, 1, render_name, &snmp_menu, 1, nullptr};
const menu_node location_menu = {MENU_LOCATION, 1, render_location, &snmp_menu, 2, nullptr};
const menu_node contact_menu = {MENU_CONTACT, 1, render_contact, &snmp_menu, 3, nullptr};

const menu_node* menu_node_of_type(uint32_t type) {
    // The list is kept by hand: a node left out can still be reached through its parent's children
    // but not by type. menu_type has no value 3, so asking for it gives null.
    static const menu_node* const all[] = {
        &root_menu,          &io_menu,          &network_menu,         &filter_menu,
        &aux_voltage_menu,   &confirm_menu,     &temperature_menu,     &humidity_menu,
        &digital_inputs_menu, &alert_inputs_menu, &outputs_menu,       &mains_menu,
        &interface_menu,     &snmp_menu,        &ip_menu,              &broadcast_menu,
        &netmask_menu,       &gateway_menu,     &read_community_menu,  &write_community_menu,
        &trap_community_menu, &trap_destinations_menu, &name_menu,     &location_menu,
        &contact_menu};
    for (const menu_node* node : all)
        if (node->type == type)
            return node;
    return nullptr;
}

// Exit is handled here for the whole tree, which is why the renderers have no case for item 0 and
// their tables start at item 1.
void menu_item_line(const panel_state& panel, const menu_node& node, int item, char line[LINE_SIZE]) {
    if (item == 0)
        snprintf(line, LINE_SIZE, "%s", exit_line);
    else
        node.render(panel, item, line);
}

// Works from the same fields as the renderers but gives 0 for an item out of range.
// refresh_shown_item redraws only when this number changes, so a new live field in a line has to
// be added here as well.
int64_t menu_item_value(const panel_state& panel, const menu_node& node, int item) {
    int k = item - 1;
    bool filter_item = item >= 1 && item <= FILTER_COUNT;
    switch (node.type) {
    case MENU_FILTER:
    case MENU_CONFIRM:
        if (!filter_item)
            return 0;
        // Packs the flags behind the filter and confirm lines: the effect in the upper 32 bits,
        // the disabled value from bit 3 up, then one bit each for result, saved effect and
        // confirmation. Effect 1, disabled 1, no result, nothing saved and confirmation on give
        // 0x100000009. The cast comes first because a 32-bit operand cannot be shifted by 32.
        return (int64_t)config_memory->filters[k].effect << 32 | status_memory->filter_disabled[k] << 3 |
               (status_memory->filter_result[k] != 0) << 2 | (status_memory->saved_effect[k] != 0) << 1 |
               (config_memory->filters[k].confirmation != 0);
    // The item is not consulted, so a change while Exit is showing merely redraws the same Exit
    // line.
    case MENU_AUX_VOLTAGE:
        return config_memory->overload_state;
    case MENU_TEMPERATURE:
        return valid_channel(item, TEMPERATURE_COUNT) ? config_memory->temperatures[k].value : 0;
    case MENU_HUMIDITY:
        return valid_channel(item, HUMIDITY_COUNT) ? config_memory->humidities[k].value : 0;
    // One range serves both menus because they share the inputs array; the split into plain, alert
    // and UPS items matters only for the text.
    case MENU_DIGITAL_INPUTS:
    case MENU_ALERT_INPUTS:
        return valid_channel(item, INPUT_COUNT) ? config_memory->inputs[k].state : 0;
    case MENU_OUTPUTS:
        return valid_channel(item, OUTPUT_COUNT) ? panel.status_copy.output_state[k] : 0;
    case MENU_MAINS:
        return valid_channel(item, MAINS_CHANNELS) ? config_memory->mains[k].voltage : 0;
    default:
        return 0;
    }
}
