#pragma once

#include "chipburn/core/ChipMode.h"

#include <wx/app.h>

class wxDocManager;

class CChipburnApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

    // The chip mode of this run, chosen in the GT4830x menu.
    ChipMode chipMode = Octal;

private:
    wxDocManager* docManager_ = nullptr;
};

wxDECLARE_APP(CChipburnApp);
