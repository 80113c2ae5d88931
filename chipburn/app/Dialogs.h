#pragma once

#include <wx/dialog.h>
#include <wx/filedlg.h>

class wxListBox;

// "About Chipburn": icon, version text and OK.
class CAboutDlg : public wxDialog {
public:
    explicit CAboutDlg(wxWindow* parent);
};

// "How to use": the lines of help.txt from the folder that was current at start.
class CHelpDlg : public wxDialog {
public:
    explicit CHelpDlg(wxWindow* parent);

private:
    void OnInitDialog(wxInitDialogEvent& event);

    wxListBox* list_;
};

// Chooses an EEPROM image; for the output a new name may be typed.
class CBinFileDialog : public wxFileDialog {
public:
    CBinFileDialog(wxWindow* parent, const wxString& title, bool forOutput);
};
