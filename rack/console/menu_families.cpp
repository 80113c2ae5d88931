// The menu families of the console, in one place.
#include "rack/console/menu_frame.h"

extern const menu_family main_menu_family;
extern const menu_family system_menu_family;
extern const menu_family tftp_menu_family;

const menu_family* const menu_families[] = {
    &main_menu_family,
    &system_menu_family,
    &tftp_menu_family,
};
const int menu_family_count = sizeof menu_families / sizeof menu_families[0];
