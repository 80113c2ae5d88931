#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>

// The program's icon: a 32 x 32 chip.
wxBitmap ChipBitmap();
wxIcon ChipIcon();
