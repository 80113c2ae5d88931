/*
 * Starts and ends the program: it builds the document manager with its one template, then the main
 * frame, then opens the file named on the command line or an empty document. The order matters,
 * because a view takes its edit control from the top window, so the frame must be set as such
 * before a document is created. The recent-file list is read from wxConfig at start and written
 * back at exit.
 */
#include "chipburn/app/ChipburnApp.h"

#include "chipburn/app/ChipburnDoc.h"
#include "chipburn/app/ChipburnView.h"
#include "chipburn/app/MainFrame.h"
#include "chipburn/app/TestHook.h"
#include "chipburn/app/UserDialogs.h"

#include <wx/config.h>
#include <wx/docview.h>
#include <wx/filedlg.h>
#include <wx/filehistory.h>
#include <wx/filename.h>
#include <wx/log.h>

wxIMPLEMENT_APP(CChipburnApp);

namespace {

const char* const documentFilter = "EEprom Files (*.txt)|*.txt|All Files (*.*)|*.*";
constexpr int recentFileCount = 4;

// The framework's document manager with the program's own open dialog and
// a recent-file list of four entries.
class CChipburnDocManager : public wxDocManager {
public:
    wxDocTemplate* SelectDocumentPath(wxDocTemplate** templates, int count, wxString& path, long,
                                      bool) override
    {
        wxFileDialog dialog(wxTheApp->GetTopWindow(), "Open", wxString(), wxString(), documentFilter,
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        path = ChooseFile(dialog);
        if (path.empty() || count == 0)
            return nullptr;
        wxDocTemplate* found = FindTemplateForPath(path);
        // A path that matches no template, such as one picked under All Files, still opens with
        // the first one.
        return found ? found : templates[0];
    }

    wxFileHistory* OnCreateFileHistory() override { return new wxFileHistory(recentFileCount); }
};

} // namespace

bool CChipburnApp::OnInit()
{
    // Both names decide where wxConfig keeps its settings, so they are set before the first
    // wxConfig::Get().
    SetAppName("Chipburn");
    SetVendorName("Local AppWizard-Generated Applications");
    CChipburnDoc::startDirectory = wxGetCwd();
    if (TestHook::Active()) {
        // Nothing may wait for a click under the test: log and go on.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                              const wxString& msg) {
            TestHook::Active()->Log(wxString::Format("assert %s:%d %s: %s %s", file, line, func, cond, msg));
        });
    }

    docManager_ = new CChipburnDocManager;
    // The template registers itself with the manager, which then owns and deletes it.
    new wxDocTemplate(docManager_, "EEprom Files", "*.txt", wxString(), "txt", "Chipburntool.Document",
                      "EEprom Document", CLASSINFO(CChipburnDoc), CLASSINFO(CChipburnView));
    // With a limit of one, opening a second document first closes the current one, and a refused
    // close stops the opening.
    docManager_->SetMaxDocsOpen(1);

    CMainFrame* frame = new CMainFrame(docManager_);
    docManager_->FileHistoryUseMenu(frame->RecentFileMenu());
    docManager_->FileHistoryLoad(*wxConfig::Get());
    SetTopWindow(frame);
    frame->Show();

    if (argc > 1) {
        wxString path = wxFileName(argv[1]).GetAbsolutePath();
        if (!docManager_->CreateDocument(path, wxDOC_SILENT)) {
            frame->Destroy();
            return false;
        }
    } else {
        docManager_->CreateNewDocument();
    }
    if (TestHook* hook = TestHook::Active())
        CallAfter([hook, frame] {
            wxRect r = frame->GetScreenRect();
            hook->Log(wxString::Format("ready %dx%d+%d+%d", r.width, r.height, r.x, r.y));
        });
    return true;
}

int CChipburnApp::OnExit()
{
    // The manager owns the file history, so the list is saved before the manager is deleted.
    docManager_->FileHistorySave(*wxConfig::Get());
    delete docManager_;
    return wxApp::OnExit();
}
