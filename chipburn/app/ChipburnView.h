#pragma once

#include "chipburn/app/EditUndo.h"

#include <wx/docview.h>

class wxTextCtrl;

// The edit control holding the register file's text, with the edit
// commands and printing.
class CChipburnView : public wxView {
public:
    bool OnCreate(wxDocument* doc, long flags) override;
    bool OnClose(bool deleteWindow) override;
    void OnDraw(wxDC* dc) override;
    wxPrintout* OnCreatePrintout() override;

    wxTextCtrl* Editor() const { return editor_; }
    // Replaces the whole text (a document was loaded or emptied).
    void SetText(const wxString& text);

private:
    void OnUndo(wxCommandEvent&);
    void OnCut(wxCommandEvent&);
    void OnCopy(wxCommandEvent&);
    void OnPaste(wxCommandEvent&);
    void OnClear(wxCommandEvent&);
    void OnUpdateUndo(wxUpdateUIEvent& event);
    void OnUpdateCut(wxUpdateUIEvent& event);
    void OnUpdateCopy(wxUpdateUIEvent& event);
    void OnUpdatePaste(wxUpdateUIEvent& event);

    wxTextCtrl* editor_ = nullptr;
    EditUndo* undo_ = nullptr;

    wxDECLARE_DYNAMIC_CLASS(CChipburnView);
    wxDECLARE_EVENT_TABLE();
};
