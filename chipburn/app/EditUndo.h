#pragma once

#include <wx/event.h>
#include <wx/string.h>

class wxTextCtrl;

// One level of undo for the edit control, as a plain edit control has it:
// Undo puts back the text from before the last run of changes, and a second
// Undo takes that back again. GTK's text widget keeps no undo of its own.
class EditUndo : public wxEvtHandler {
public:
    explicit EditUndo(wxTextCtrl* editor);
    ~EditUndo() override;

    bool CanUndo() const { return hasUndo_; }
    void Undo();
    // A new text was loaded: nothing to undo.
    void Reset();

private:
    void OnText(wxCommandEvent& event);

    // Changes closer together than this form one run (typing a word).
    static constexpr long runMilliseconds = 1500;

    wxTextCtrl* editor_;
    wxString current_;
    wxString before_;
    bool hasUndo_ = false;
    bool undoing_ = false;
    wxLongLong lastChange_ = 0;
};
