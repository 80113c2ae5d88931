/*
 * Lays out the about and help dialogs and sets up the chooser for EEPROM images. The constructors
 * set the font before they place anything, because dialog units are converted to pixels from it.
 * The help text is read afresh each time its dialog opens.
 */
#include "chipburn/app/Dialogs.h"

#include "chipburn/app/ChipIcon.h"
#include "chipburn/app/ChipburnDoc.h"
#include "chipburn/app/UserDialogs.h"
#include "chipburn/core/OutputFiles.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/tokenzr.h>

namespace {

// Positions and sizes are in dialog units of the dialog's font.
wxPoint At(wxWindow* dialog, int x, int y)
{
    return dialog->ConvertDialogToPixels(wxPoint(x, y));
}

wxSize Size(wxWindow* dialog, int width, int height)
{
    return dialog->ConvertDialogToPixels(wxSize(width, height));
}

void UseFont(wxWindow* dialog, int points)
{
    dialog->SetFont(wxFont(wxFontInfo(points).Family(wxFONTFAMILY_SWISS)));
}

} // namespace

CAboutDlg::CAboutDlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, "About Chipburn")
{
    UseFont(this, 8);
    SetClientSize(Size(this, 217, 55));
    new wxStaticBitmap(this, wxID_ANY, ChipBitmap(), At(this, 11, 17));
    new wxStaticText(this, wxID_ANY, "Chipburn Version 1.1", At(this, 40, 10));
    auto* ok = new wxButton(this, wxID_OK, "OK", At(this, 178, 7), Size(this, 32, 14));
    ok->SetDefault();
}

CHelpDlg::CHelpDlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, "Dialog")
{
    UseFont(this, 10);
    SetClientSize(Size(this, 396, 254));
    auto* ok = new wxButton(this, wxID_OK, "OK", At(this, 371, 7), Size(this, 18, 14));
    ok->SetDefault();
    auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel", At(this, 364, 24), Size(this, 25, 14));
    cancel->Hide();
    list_ = new wxListBox(this, 1001, At(this, 17, 14), Size(this, 338, 224), 0, nullptr, wxLB_SINGLE | wxLB_HSCROLL);
    // The event comes when the dialog is shown, after the constructor has made list_.
    Bind(wxEVT_INIT_DIALOG, &CHelpDlg::OnInitDialog, this);
}

void CHelpDlg::OnInitDialog(wxInitDialogEvent& event)
{
    // Lets wxDialog do its own initialisation as well.
    event.Skip();
    std::string text, error;
    if (!ReadWholeFile(ToPath(CChipburnDoc::startDirectory + "/help.txt"), text, error)) {
        // The dialog stays open with an empty list.
        ShowMessageBox(this, " Error - can't open help file for reading ", "ERROR", wxICON_ERROR);
        return;
    }
    wxString lines = wxString::FromUTF8(text.data(), text.size());
    // Text that is not valid UTF-8 converts to an empty string and is read again as Latin-1.
    if (lines.empty())
        lines = wxString(text.data(), wxConvISO8859_1, text.size());
    lines.Replace("\r\n", "\n");
    // The last line end would otherwise add a blank entry: "a\n\nb\n" gives "a", "" and "b".
    if (lines.EndsWith("\n"))
        lines.RemoveLast();
    if (!lines.empty())
        list_->Append(wxStringTokenize(lines, "\n", wxTOKEN_RET_EMPTY_ALL));
}

// Output mode has no overwrite prompt of its own, as the frame calls ConfirmReplacing once the
// final names are known.
CBinFileDialog::CBinFileDialog(wxWindow* parent, const wxString& title, bool forOutput)
    : wxFileDialog(parent, title, wxString(), wxString(), "BIN files (*.bin)|*.bin|ALL files (*.*)|*.*",
                   forOutput ? wxFD_SAVE : wxFD_OPEN | wxFD_FILE_MUST_EXIST)
{
    SetIcon(ChipIcon());
}
