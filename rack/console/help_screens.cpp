/*
 * Draws help pages from one constant table, so that a page is data and needs no function of its
 * own. A caller passes the state number of a help screen; the lookup finds its row, and title,
 * text and footer are printed in that order. The texts are format strings whose limits come from
 * the program's own constants, which keeps those figures in step with the build. No session is
 * passed in, so changing the menu state and handling the keys on the page are left to the caller.
 */
#include "rack/console/help_screens.h"

#include "rack/console/console_states.h"
#include "rack/console/mains_calibration.h"
#include "rack/console/screen.h"
#include "rack/lib/console_log.h"
#include "rack/lib/sysconfig.h"

namespace {

// Selects between the two footer calls in show_screen_help. A further kind needs its own branch
// there, since everything but HELP_FOOTER_HELP_QUIT gets the plain quit footer. The AUX page is
// the one that uses the help footer, as it offers a further help key.
enum help_footer { HELP_FOOTER_QUIT, HELP_FOOTER_HELP_QUIT };

struct help_screen {
    // Search key of the row. It should be unique in the table, because the search ends at the
    // first match and a second row with the same state would not be reached.
    int state;
    const char* title;
    help_footer footer;
    // Passed to print_out as the format, so a percent sign meant for the screen is written twice,
    // as in the humidity page. Lines carry their own \r\n, and the leading blank lines set the
    // text off from the title.
    const char* text;   // takes the numbers below, in order
    // Values for the %d fields of the text, matched by position alone. Entries not given are zero:
    // the user page fills three and leaves two at 0. Five is the most a page takes, in the
    // calibration text; a sixth would need a larger array and another argument in the print_out
    // call.
    int numbers[5];
};

// The order of the rows matters to no page, as they are found by state. When editing a text, keep
// its %d fields and the number list equal in count and order. A value that appears twice is listed
// twice: the calibration page names IP1_VOLTS and IP2_VOLTS once in its heading line and again in
// the steps. Some figures are plain text and do not follow a constant, such as the 14 binary
// inputs (8 + 4 + 2) and the filter ruler 123456789012, so they must be changed by hand.
const help_screen help_screens[] = {
    {STATE_NETWORK_HELP, "Network Configuration Help", HELP_FOOTER_QUIT,
         "\r\n\r\n"
         " [I] IP Address, [N] Netmask, [B] Broadcast and [G] Gateway set the\r\n"
         " unit's network interface. The values in brackets are the ones in use.\r\n\r\n"
         " The IP address 0.0.0.0 makes the unit ask a BOOTP server for its\r\n"
         " configuration; values assigned by BOOTP are marked with an asterisk (*).\r\n\r\n"
         " Caution: wrong values can make the unit unreachable over the network.\r\n\r\n"
         " [S] and [L] open the SNMP and the syslog (log service) submenus.\r\n",
     {}},
    {STATE_LOG_SERVICE_HELP, "Log Service Help", HELP_FOOTER_QUIT,
         "\r\n\r\n"
         " The unit sends syslog messages to up to %d servers.\r\n\r\n"
         " Two kinds of messages exist:\r\n"
         "   - filter event messages, switched on and off with [M] Message Log;\r\n"
         "   - system debug messages, sent only in the daemon's debug mode.\r\n",
     {MAX_LOG_DESTINATIONS}},
    {STATE_SNMP_HELP, "SNMP Configuration Help", HELP_FOOTER_QUIT,
         "\r\n\r\n"
         " The unit's agent speaks SNMPv1 (RFC 1213). Compile the unit's MIB on\r\n"
         " the management station to see its own objects.\r\n\r\n"
         " The read community allows reading, the write community also setting\r\n"
         " values; traps are sent with the trap community. [M] restricts remote\r\n"
         " SNMP (and WWW) access to read-only.\r\n\r\n"
         " Up to %d trap destinations receive the standard traps (cold start,\r\n"
         " authentication failure) and the filter traps chosen in the filter menu.\r\n",
     {MAX_TRAP_DESTINATIONS}},
    {STATE_USER_HELP, "User Administration Help", HELP_FOOTER_QUIT,
         "\r\n\r\n"
         " The login on the terminal and by telnet is guarded by user name and\r\n"
         " password. Up to %d users with 'readonly' or 'write' rights can be kept.\r\n"
         " Names and passwords are limited to %d and %d characters.\r\n\r\n"
         " An entry cannot be edited: delete it and add it again.\r\n\r\n"
         " Check the selected user (-->) before you delete!\r\n",
     {MAX_USERS, USER_NAME_LEN, USER_PASSWORD_LEN}},
    {STATE_IO_HELP, "I/O Configuration Help", HELP_FOOTER_QUIT,
         "\r\n\r\n"
         " The menu follows the port types of the unit's block diagram: digital\r\n"
         " outputs and inputs, temperature, humidity and mains inputs, and the AUX\r\n"
         " port. What the AUX menu offers may depend on the software version.\r\n\r\n"
         " The temperature/humidity inputs are combined inputs: the type of the\r\n"
         " sensor connected is detected automatically.\r\n\r\n"
         " Changes become permanent only with 'Quit With Saving'.\r\n",
     {}},
    {STATE_OUTPUTS_HELP, "Digital Outputs Help", HELP_FOOTER_QUIT,
         "\r\n\r\n"
         " The unit has %d digital outputs (relays). Select one with [-] and [+];\r\n"
         " the selected output is marked by '-->'.\r\n\r\n"
         " Each output can have a descriptive name [D] and can be driven by one or\r\n"
         " more filters [F], combined by 'and' or 'or' [L]. Enter the filter\r\n"
         " numbers separated by blanks; they are marked with 'x' under 123456789012.\r\n\r\n"
         " Effect [E]: 'on' and 'off' hold the output, 'thru' follows the filters,\r\n"
         " 'invert' follows them inverted.\r\n",
     {OUTPUT_COUNT}},
    {STATE_INPUTS_HELP, "Digital Inputs Help", HELP_FOOTER_QUIT,
         "\r\n\r\n"
         " The unit has 14 binary inputs:\r\n"
         "     8 'D1-D8' <Digital IN 1-8>\r\n"
         "     4 'A1-A4' <Alert IN 1-4>\r\n"
         "     2 'U1,U2' <UPS IN 1,2>\r\n\r\n"
         " Select an input with [-] and [+] and give it a descriptive name with [D].\r\n"
         " Its state, the number of changes since the last restart and the time of\r\n"
         " the last change are read-only.\r\n\r\n"
         " Alert inputs hold an alarm until they are reset with [R].\r\n",
     {}},
    {STATE_CALIBRATION_HELP, "Mains Calibration Help", HELP_FOOTER_QUIT,
         "\r\n\r\n"
         " Single point calibration (%dV) with a voltmeter:\r\n"
         "   connect the mains inputs in parallel, press '1', enter the voltage\r\n"
         "   measured and leave with [Return].\r\n\r\n"
         " Two point calibration (%dV and %dV) with an adjustable transformer:\r\n"
         "   connect it to all three inputs, adjust it to %dV and press '1',\r\n"
         "   adjust it to %dV and press '2', then leave with [Return].\r\n",
     {SINGLE_POINT_VOLTS, IP1_VOLTS, IP2_VOLTS, IP1_VOLTS, IP2_VOLTS}},
    {STATE_AUX_HELP, "AUX Configuration Help", HELP_FOOTER_HELP_QUIT,
         "\r\n\r\n"
         " The AUX port is a 9-pin RS232 port for 'intelligent' devices such as a\r\n"
         " UPS or a chip-card reader, which then act on the unit like its standard\r\n"
         " inputs and outputs.\r\n\r\n"
         " More devices will follow: see the maker's download server for updates.\r\n",
     {}},
    {STATE_CHIPCARD_READER_HELP, "Chipcard Reader Help", HELP_FOOTER_QUIT,
         "\r\n\r\n"
         " This screen shows the state of the chip-card reader on the AUX port.\r\n\r\n"
         " [L] chooses the type of the door opener: with 'Make' logic Digital Out 4\r\n"
         " is shorted after a successful access, 'Break' works inverted.\r\n\r\n"
         " [T] sets how long the door opener is driven.\r\n",
     {}},
    {STATE_UPS_HELP, "UPS Help", HELP_FOOTER_QUIT,
         "\r\n\r\n"
         " This is the UPS main menu. Its sections follow the UPS MIB of RFC 1628:\r\n"
         " identity, input, output, battery, bypass, alarms and configuration.\r\n\r\n"
         " Not all UPS models support all values; values a model does not deliver\r\n"
         " are shown as NA.\r\n",
     {}},
    {STATE_TEMPERATURES_HELP, "Temperature Inputs Help", HELP_FOOTER_QUIT,
         "\r\n\r\n"
         " The unit has %d temperature inputs. Select one with [-] and [+]; the\r\n"
         " selected input is marked by '-->'. [D] gives it a descriptive name.\r\n\r\n"
         " The last column shows the temperature in degrees Celsius.\r\n",
     {TEMPERATURE_COUNT}},
    {STATE_HUMIDITIES_HELP, "Humidity Inputs Help", HELP_FOOTER_QUIT,
         "\r\n\r\n"
         " The unit has %d humidity inputs. Select one with [-] and [+]; the\r\n"
         " selected input is marked by '-->'. [D] gives it a descriptive name.\r\n\r\n"
         " The last column shows the humidity in %% relative humidity.\r\n",
     {HUMIDITY_COUNT}},
    {STATE_MAINS_HELP, "Mains Monitoring Help", HELP_FOOTER_QUIT,
         "\r\n\r\n"
         " The unit has %d mains inputs. Select one with [-] and [+]; the\r\n"
         " selected input is marked by '-->'. [D] gives it a descriptive name.\r\n\r\n"
         " The last column shows the mains voltage in Volts.\r\n",
     {MAINS_CHANNELS}},
};

}  // namespace

// Searches the table from the start, which is enough for a short list read on a key press. A state
// without a row draws nothing and reports nothing, so the former screen stays; a new help state
// therefore needs its row here as well as its key handling.
void show_screen_help(int help_state) {
    for (const help_screen& help : help_screens) {
        if (help.state != help_state)
            continue;
        screen_begin(help.title);
        // All five numbers are passed whatever the text uses, since formatted output ignores
        // surplus arguments. The outputs page has one %d and takes OUTPUT_COUNT, and the four
        // zeros behind it are not printed. The reverse does not hold: a field without a matching
        // argument is undefined behaviour, and a field other than an int conversion would not fit
        // these values.
        print_out(help.text, help.numbers[0], help.numbers[1], help.numbers[2], help.numbers[3], help.numbers[4]);
        if (help.footer == HELP_FOOTER_HELP_QUIT)
            footer_help_quit();
        else
            footer_quit();
        // One page per call: leaving here keeps a later row from being drawn over this one.
        return;
    }
}
