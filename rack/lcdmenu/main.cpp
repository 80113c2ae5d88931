// lcdmenu: the rack unit's front panel (LCD and four keys).
#include "rack/lcdmenu/panel_main.h"

int main() { return panel_main(); }
