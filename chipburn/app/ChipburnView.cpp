/*
 * Ties the document to the frame's single edit control and prints its text. The view borrows the
 * control from the main frame and owns only the EditUndo, which lives from OnCreate to OnClose.
 * While the view is active, the edit commands reach it through the framework, and the update
 * handlers enable or grey their menu items and tools. Printing works on a copy of the text, cut
 * into pages of whole lines.
 */
#include "chipburn/app/ChipburnView.h"

#include "chipburn/app/CommandIds.h"
#include "chipburn/app/MainFrame.h"

#include <wx/app.h>
#include <wx/dc.h>
#include <wx/print.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>

wxIMPLEMENT_DYNAMIC_CLASS(CChipburnView, wxView);

wxBEGIN_EVENT_TABLE(CChipburnView, wxView)
    EVT_MENU(wxID_UNDO, CChipburnView::OnUndo)
    EVT_MENU(wxID_CUT, CChipburnView::OnCut)
    EVT_MENU(wxID_COPY, CChipburnView::OnCopy)
    EVT_MENU(wxID_PASTE, CChipburnView::OnPaste)
    EVT_MENU(ID_EDIT_CLEAR, CChipburnView::OnClear)
    EVT_UPDATE_UI(wxID_UNDO, CChipburnView::OnUpdateUndo)
    EVT_UPDATE_UI(wxID_CUT, CChipburnView::OnUpdateCut)
    EVT_UPDATE_UI(ID_EDIT_CLEAR, CChipburnView::OnUpdateCut)
    EVT_UPDATE_UI(wxID_COPY, CChipburnView::OnUpdateCopy)
    EVT_UPDATE_UI(wxID_PASTE, CChipburnView::OnUpdatePaste)
wxEND_EVENT_TABLE()

namespace {

// The text in pages of whole lines, in the printer's fixed-pitch font.
class CChipburnPrintout : public wxPrintout {
public:
    CChipburnPrintout(const wxString& title, const wxString& text)
        : wxPrintout(title), lines_(wxStringTokenize(text, "\n", wxTOKEN_RET_EMPTY_ALL))
    {
    }

    void OnPreparePrinting() override
    {
        wxDC* dc = GetDC();
        // Scales the page so that 80 * 10 = 800 logical units fit between the left and right
        // margins.
        FitThisSizeToPageMargins(wxSize(pageChars * 10, 0), pageSetup_);
        dc->SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE)));
        wxRect page = GetLogicalPageMarginsRect(pageSetup_);
        // The lower bounds of 1 here and in the next step keep both divisions below from dividing
        // by zero.
        lineHeight_ = std::max(1, dc->GetCharHeight());
        linesPerPage_ = std::max(1, page.height / lineHeight_);
        // Rounds up: 101 lines at 50 a page give (101 + 49) / 50 = 3 pages. Empty text still
        // counts as one page.
        pages_ = std::max<int>(1, (lines_.size() + linesPerPage_ - 1) / linesPerPage_);
    }

    bool HasPage(int page) override { return page >= 1 && page <= pages_; }

    void GetPageInfo(int* minPage, int* maxPage, int* from, int* to) override
    {
        *minPage = *from = 1;
        *maxPage = *to = pages_;
    }

    bool OnPrintPage(int page) override
    {
        wxDC* dc = GetDC();
        // Scale and font must be the same as in OnPreparePrinting, or the lines would not fit the
        // page count worked out there.
        FitThisSizeToPageMargins(wxSize(pageChars * 10, 0), pageSetup_);
        dc->SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE)));
        wxRect area = GetLogicalPageMarginsRect(pageSetup_);
        // Pages count from 1, so with 50 lines a page, page 3 starts at lines_[100].
        size_t first = size_t(page - 1) * linesPerPage_;
        for (size_t i = first; i < lines_.size() && i < first + linesPerPage_; ++i)
            dc->DrawText(lines_[i], area.x, area.y + int(i - first) * lineHeight_);
        return true;
    }

private:
    static constexpr int pageChars = 80;

    wxArrayString lines_;
    wxPageSetupDialogData pageSetup_;
    int lineHeight_ = 1;
    int linesPerPage_ = 1;
    int pages_ = 1;
};

} // namespace

bool CChipburnView::OnCreate(wxDocument* doc, long flags)
{
    if (!wxView::OnCreate(doc, flags))
        return false;
    auto* frame = wxStaticCast(wxTheApp->GetTopWindow(), CMainFrame);
    // The control belongs to the frame and outlives this view.
    editor_ = frame->Editor();
    undo_ = new EditUndo(editor_);
    SetFrame(frame);
    SetText(wxString());
    // Makes this the manager's current view, to which the menu commands are routed.
    Activate(true);
    return true;
}

bool CChipburnView::OnClose(bool deleteWindow)
{
    if (!wxView::OnClose(deleteWindow))
        return false;
    Activate(false);
    SetText(wxString());
    // Deleting it also unbinds its handler from the control, which stays in use for the next view.
    delete undo_;
    undo_ = nullptr;
    return true;
}

void CChipburnView::SetText(const wxString& text)
{
    // ChangeValue sends no text event, so EditUndo does not take a load for typing. That is why
    // Reset has to be called to pick up the new text.
    editor_->ChangeValue(text);
    editor_->DiscardEdits();
    if (undo_)
        undo_->Reset();
}

void CChipburnView::OnDraw(wxDC*)
{
    // The edit control paints itself; printing has its own printout.
}

wxPrintout* CChipburnView::OnCreatePrintout()
{
    return new CChipburnPrintout(GetDocument()->GetUserReadableName(), editor_->GetValue());
}

void CChipburnView::OnUndo(wxCommandEvent&)
{
    // Null before OnCreate and after OnClose.
    if (undo_)
        undo_->Undo();
}

void CChipburnView::OnCut(wxCommandEvent&)
{
    editor_->Cut();
}

void CChipburnView::OnCopy(wxCommandEvent&)
{
    editor_->Copy();
}

void CChipburnView::OnPaste(wxCommandEvent&)
{
    editor_->Paste();
}

void CChipburnView::OnClear(wxCommandEvent&)
{
    long from, to;
    editor_->GetSelection(&from, &to);
    // Equal ends mean there is no selection, and nothing is deleted.
    if (from != to)
        editor_->Remove(from, to);
}

void CChipburnView::OnUpdateUndo(wxUpdateUIEvent& event)
{
    event.Enable(undo_ && undo_->CanUndo());
}

void CChipburnView::OnUpdateCut(wxUpdateUIEvent& event)
{
    event.Enable(editor_->CanCut());
}

void CChipburnView::OnUpdateCopy(wxUpdateUIEvent& event)
{
    event.Enable(editor_->CanCopy());
}

void CChipburnView::OnUpdatePaste(wxUpdateUIEvent& event)
{
    event.Enable(editor_->CanPaste());
}
