/*
 * Shows dialogs, or asks the test hook in their place, and converts file names between wxString
 * and std::string. Each dialog function looks for the hook first and returns before a window opens
 * when there is one. ConfirmReplacing has no such branch because it asks through AskQuestion.
 */
#include "chipburn/app/UserDialogs.h"

#include "chipburn/app/TestHook.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

wxString ChooseFile(wxFileDialog& dialog)
{
    if (TestHook* hook = TestHook::Active()) {
        wxString answer;
        if (!hook->NextAnswer("file " + dialog.GetMessage(), answer) || answer == "cancel")
            return wxString();
        return answer;
    }
    return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
}

int AskQuestion(wxWindow* parent, const wxString& text, const wxString& title, long style)
{
    if (TestHook* hook = TestHook::Active()) {
        wxString answer;
        // The result can be ignored: when the answers have run out, the answer is "cancel" and
        // takes the last branch below.
        hook->NextAnswer("question " + text, answer);
        if (answer == "yes")
            return wxYES;
        return answer == "no" ? wxNO : ((style & wxCANCEL) ? wxCANCEL : wxNO);
    }
    wxMessageDialog dialog(parent, text, title, style | wxICON_QUESTION);
    switch (dialog.ShowModal()) {
    case wxID_YES:
        return wxYES;
    case wxID_NO:
        return wxNO;
    default:
        // Closing the dialog counts as a cancel, but a caller that did not offer wxCANCEL gets
        // wxNO, so it need not handle a third result.
        return (style & wxCANCEL) ? wxCANCEL : wxNO;
    }
}

void ShowMessageBox(wxWindow* parent, const wxString& text, const wxString& title, long icon, const wxString& detail)
{
    if (TestHook* hook = TestHook::Active()) {
        hook->Log("message [" + title + "] [" + text + "]" + (detail.empty() ? wxString() : " [" + detail + "]"));
        return;
    }
    wxMessageDialog dialog(parent, text, title, wxOK | icon);
    if (!detail.empty())
        dialog.SetExtendedMessage(detail);
    dialog.ShowModal();
}

void OpenViewer(const wxString& path)
{
    if (TestHook* hook = TestHook::Active()) {
        hook->Log("viewer " + path);
        return;
    }
    // The desktop's viewer for text files; a failure to start it is ignored.
    wxLogNull quiet;
    wxLaunchDefaultApplication(path);
}

bool ConfirmReplacing(wxWindow* parent, const std::vector<std::string>& paths)
{
    // Collects the existing files first, so that the user answers one question for all of them.
    wxString existing;
    for (const auto& path : paths)
        if (wxFileName::Exists(FromPath(path)))
            existing += "\n" + FromPath(path);
    if (existing.empty())
        return true;
    // The default button is No, and only an explicit yes lets the caller go on.
    return AskQuestion(parent, "These files exist already and would be replaced:" + existing + "\n\nReplace them?",
                       "Chipburn", wxYES_NO | wxNO_DEFAULT) == wxYES;
}

std::string ToPath(const wxString& name)
{
    wxCharBuffer buffer = name.fn_str();
    // A conversion without a result gives an empty name, as std::string must not be built from a
    // null pointer.
    return buffer.data() ? std::string(buffer.data()) : std::string();
}

wxString FromPath(const std::string& path)
{
    return wxString(path.c_str(), *wxConvFileName);
}
