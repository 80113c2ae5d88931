/*
 * Loads and saves the register file's text, which is held by the view's edit control and not by
 * the document. Loading turns the bytes into LF text and remembers the line ends and encoding for
 * the next save. A successful load or save also records the absolute path in registerFilePath,
 * which the frame's Generate command converts.
 */
#include "chipburn/app/ChipburnDoc.h"

#include "chipburn/app/ChipburnView.h"
#include "chipburn/app/UserDialogs.h"
#include "chipburn/core/OutputFiles.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

wxIMPLEMENT_DYNAMIC_CLASS(CChipburnDoc, wxDocument);

wxString CChipburnDoc::startDirectory;
std::string CChipburnDoc::registerFilePath;

namespace {

std::string AbsolutePath(const wxString& file)
{
    return ToPath(wxFileName(file).GetAbsolutePath());
}

} // namespace

wxTextCtrl* CChipburnDoc::Editor() const
{
    auto* view = wxDynamicCast(GetFirstView(), CChipburnView);
    // Null while no view is attached, so callers check the result.
    return view ? view->Editor() : nullptr;
}

bool CChipburnDoc::OnNewDocument()
{
    if (!wxDocument::OnNewDocument())
        return false;
    crlf_ = latin1_ = false;
    if (auto* view = wxDynamicCast(GetFirstView(), CChipburnView))
        view->SetText(wxString());
    return true;
}

bool CChipburnDoc::IsModified() const
{
    wxTextCtrl* editor = Editor();
    // Typing marks only the edit control, so its flag counts as well as the framework's.
    return wxDocument::IsModified() || (editor && editor->IsModified());
}

void CChipburnDoc::Modify(bool modified)
{
    wxDocument::Modify(modified);
    wxTextCtrl* editor = Editor();
    // The control's own flag has to be cleared too, or IsModified would go on returning true.
    if (!modified && editor)
        editor->DiscardEdits();
}

bool CChipburnDoc::SaveAs()
{
    wxFileName current(GetFilename());
    wxFileDialog dialog(GetDocumentWindow(), "Save As", current.GetPath(), current.GetFullName(),
                        "EEprom Files (*.txt)|*.txt|All Files (*.*)|*.*", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    wxString path = ChooseFile(dialog);
    if (path.empty())
        return false;
    if (!wxFileName(path).HasExt())
        path += ".txt";
    if (!OnSaveDocument(path))
        return false;
    SetTitle(wxFileName(path).GetFullName());
    SetFilename(path, true);
    GetDocumentManager()->AddFileToHistory(path);
    return true;
}

bool CChipburnDoc::OnSaveModified()
{
    if (!IsModified())
        return true;
    switch (AskQuestion(GetDocumentWindow(), "Save changes to " + GetUserReadableName() + "?", "Chipburn",
                        wxYES_NO | wxCANCEL)) {
    case wxYES:
        return Save();
    case wxNO:
        // Dropping the changes clears both flags, so a later check does not ask again.
        Modify(false);
        return true;
    default:
        // Cancel returns false, which keeps the document open.
        return false;
    }
}

// The file's text as it stands: no header, no conversion but the line
// ends, which the edit control keeps as LF.
bool CChipburnDoc::DoOpenDocument(const wxString& file)
{
    std::string bytes, error;
    if (!ReadWholeFile(ToPath(file), bytes, error)) {
        ShowMessageBox(GetDocumentWindow(), FromPath(error), "ERROR", wxICON_ERROR);
        return false;
    }
    wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    // FromUTF8 gives an empty string for bytes that are not valid UTF-8, so empty text from a
    // non-empty file means it is read as Latin-1, where each byte is one character.
    latin1_ = text.empty() && !bytes.empty();
    if (latin1_)
        text = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
    // One CRLF is enough to set the flag, and saving then writes each LF as CRLF.
    crlf_ = bytes.find("\r\n") != std::string::npos;
    if (crlf_)
        text.Replace("\r\n", "\n");
    if (auto* view = wxDynamicCast(GetFirstView(), CChipburnView))
        view->SetText(text);
    registerFilePath = AbsolutePath(file);
    return true;
}

bool CChipburnDoc::DoSaveDocument(const wxString& file)
{
    wxTextCtrl* editor = Editor();
    wxString text = editor ? editor->GetValue() : wxString();
    if (crlf_)
        text.Replace("\n", "\r\n");
    wxCharBuffer encoded;
    if (latin1_)
        encoded = text.mb_str(wxConvISO8859_1);
    // The buffer is still null when the file was not Latin-1, and the text is then stored as
    // UTF-8.
    if (!encoded.data())
        encoded = text.utf8_str();
    std::string error;
    if (!ReplaceFiles({{ToPath(file), std::string(encoded.data(), encoded.length())}}, error)) {
        ShowMessageBox(GetDocumentWindow(), FromPath(error), "ERROR", wxICON_ERROR);
        return false;
    }
    // Set only after the write succeeded, so a failed save leaves the earlier path in place.
    registerFilePath = AbsolutePath(file);
    return true;
}
