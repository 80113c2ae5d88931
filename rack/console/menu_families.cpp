// The menu families of the console, in one place.
#include "rack/console/menu_frame.h"

extern const menu_family main_menu_family;
extern const menu_family system_menu_family;
extern const menu_family tftp_menu_family;
extern const menu_family network_menu_family;
extern const menu_family log_service_family;
extern const menu_family snmp_menu_family;
extern const menu_family user_menu_family;
extern const menu_family io_menu_family;
extern const menu_family outputs_family;
extern const menu_family inputs_family;
extern const menu_family channels_family;
extern const menu_family calibration_family;
extern const menu_family aux_family;
extern const menu_family reader_family;
extern const menu_family ups_family;
extern const menu_family filter_menu_family;
extern const menu_family filter_inputs_family;
extern const menu_family message_log_family;

const menu_family* const menu_families[] = {
    &main_menu_family,
    &system_menu_family,
    &tftp_menu_family,
    &network_menu_family,
    &log_service_family,
    &snmp_menu_family,
    &user_menu_family,
    &io_menu_family,
    &outputs_family,
    &inputs_family,
    &channels_family,
    &calibration_family,
    &aux_family,
    &reader_family,
    &ups_family,
    &filter_menu_family,
    &filter_inputs_family,
    &message_log_family,
};
const int menu_family_count = sizeof menu_families / sizeof menu_families[0];
