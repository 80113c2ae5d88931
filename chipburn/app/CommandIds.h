#pragma once

#include <wx/defs.h>

// Command numbers of the menus that the framework does not provide
// (wxWidgets keeps command numbers below 0x7FFF).
enum CommandId {
    ID_CHIP_NONE = wxID_HIGHEST + 1, // the GT4830x menu's blank item, always disabled
    ID_CHIP_QUAD,
    ID_CHIP_OCTAL,
    ID_DIRECT_WRITE,
    ID_GENERATE_EEPROM_FILES,
    ID_IMPORT_BINARY_FILE,
    ID_HOW_TO_USE,
    ID_EDIT_CLEAR, // the Edit menu's blank item: deletes the selection
    ID_VIEW_TOOLBAR,
    ID_VIEW_STATUS_BAR,
};
