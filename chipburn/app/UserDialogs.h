#pragma once

#include <string>
#include <wx/string.h>
#include <vector>

class wxWindow;

// Every dialog the program opens on its own goes through here, so that the
// GUI test's hook can answer it.

class wxFileDialog;

// The path chosen in the dialog, or empty when cancelled.
wxString ChooseFile(wxFileDialog& dialog);

// wxYES, wxNO or wxCANCEL; `style` is wxYES_NO, optionally with wxCANCEL.
int AskQuestion(wxWindow* parent, const wxString& text, const wxString& title, long style);

// A message box; `detail` (may be empty) goes below the text.
void ShowMessageBox(wxWindow* parent, const wxString& text, const wxString& title, long icon,
                    const wxString& detail = wxString());

// Shows a listing in the desktop's viewer; does not wait for it.
void OpenViewer(const wxString& path);

// Asks before files that exist are replaced; true when none exists or the
// user agreed.
bool ConfirmReplacing(wxWindow* parent, const std::vector<std::string>& paths);

// File names between the program and wxWidgets.
std::string ToPath(const wxString& name);
wxString FromPath(const std::string& path);
