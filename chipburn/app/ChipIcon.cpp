/*
 * Draws the program's chip picture in memory, so no image file is needed, and wraps the same
 * bitmap as an icon.
 */
#include "chipburn/app/ChipIcon.h"

#include <wx/dcmemory.h>

wxBitmap ChipBitmap()
{
    constexpr int size = 32;
    wxBitmap bitmap(size, size);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetPen(*wxGREY_PEN);
    for (int pin = 0; pin < 4; ++pin) {
        int y = 8 + pin * 5;
        dc.DrawLine(2, y, 30, y);
    }
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.DrawRectangle(7, 4, 18, 24);
    dc.SetTextForeground(*wxWHITE);
    dc.SetFont(wxFont(wxFontInfo(7).Bold()));
    dc.DrawLabel("EE", wxRect(7, 4, 18, 24), wxALIGN_CENTER);
    // Deselecting the bitmap ends the drawing on it before it is handed to the caller.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

wxIcon ChipIcon()
{
    wxIcon icon;
    icon.CopyFromBitmap(ChipBitmap());
    return icon;
}
