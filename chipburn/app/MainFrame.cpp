/*
 * Builds the main window with its menus, toolbar, status bar and edit control, and runs the
 * commands that are not the view's or the framework's. The chip mode lives in the application
 * object: the GT4830x menu sets it, and Generate and Import pass it to the converters. Both of
 * these ask for a file, settle the image name, confirm what would be replaced and then call the
 * converter, which reports back through WindowUi. Generate works on the saved register file and
 * not on the text in the window, so it offers to save first.
 */
#include "chipburn/app/MainFrame.h"

#include "chipburn/app/ChipIcon.h"
#include "chipburn/app/ChipburnApp.h"
#include "chipburn/app/ChipburnDoc.h"
#include "chipburn/app/CommandIds.h"
#include "chipburn/app/Dialogs.h"
#include "chipburn/app/UserDialogs.h"
#include "chipburn/core/GenerateEepromFiles.h"
#include "chipburn/core/ImportBinaryFile.h"
#include "chipburn/core/OutputFiles.h"

#include <wx/artprov.h>
#include <wx/dnd.h>
#include <wx/filehistory.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

wxBEGIN_EVENT_TABLE(CMainFrame, wxDocParentFrame)
    EVT_MENU(ID_CHIP_QUAD, CMainFrame::OnChipQuad)
    EVT_MENU(ID_CHIP_OCTAL, CMainFrame::OnChipOctal)
    EVT_MENU(ID_DIRECT_WRITE, CMainFrame::OnDirectWrite)
    EVT_UPDATE_UI_RANGE(ID_CHIP_QUAD, ID_DIRECT_WRITE, CMainFrame::OnUpdateChipMode)
    EVT_MENU(ID_GENERATE_EEPROM_FILES, CMainFrame::OnGenerateEepromFiles)
    EVT_MENU(ID_IMPORT_BINARY_FILE, CMainFrame::OnImportBinaryFile)
    EVT_MENU(ID_HOW_TO_USE, CMainFrame::OnHowToUse)
    EVT_MENU(wxID_ABOUT, CMainFrame::OnAbout)
    EVT_MENU(ID_VIEW_TOOLBAR, CMainFrame::OnViewBar)
    EVT_MENU(ID_VIEW_STATUS_BAR, CMainFrame::OnViewBar)
    EVT_UPDATE_UI(ID_VIEW_TOOLBAR, CMainFrame::OnUpdateViewBar)
    EVT_UPDATE_UI(ID_VIEW_STATUS_BAR, CMainFrame::OnUpdateViewBar)
    EVT_MENU_OPEN(CMainFrame::OnMenuOpen)
    EVT_TIMER(wxID_ANY, CMainFrame::OnKeyLockTimer)
wxEND_EVENT_TABLE()

namespace {

constexpr int keyLockPollMilliseconds = 250;

// The converters' messages as message boxes; a listing opens in the viewer.
class WindowUi : public ChipburnUi {
public:
    explicit WindowUi(wxWindow* owner) : owner_(owner) {}

    void ShowMessage(const ChipburnMessage& message) override
    {
        wxString detail;
        // Only a message tied to a line gets the detail text; a line of 0 or less means there is
        // no place to name.
        if (message.line > 0)
            detail = wxString::Format("Line %d of %s", message.line, FromPath(message.file));
        ShowMessageBox(owner_, FromPath(message.text), message.title,
                       message.icon == MessageIcon::Error ? wxICON_ERROR : wxICON_INFORMATION, detail);
    }

    void ShowListing(const std::string& path) override { OpenViewer(FromPath(path)); }

private:
    wxWindow* owner_;
};

// Files dropped on the window are opened as the document.
class DocumentDropTarget : public wxFileDropTarget {
public:
    explicit DocumentDropTarget(wxDocManager* manager) : manager_(manager) {}

    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& files) override
    {
        // Just the first of several dropped files is opened, since the manager holds one document
        // at a time. The result is false if nothing was opened.
        return !files.empty() && manager_->CreateDocument(files[0], wxDOC_SILENT) != nullptr;
    }

private:
    wxDocManager* manager_;
};

// Returns a reference into the application object, so an assignment such as Mode() = Quad changes
// the mode of the whole run.
ChipMode& Mode()
{
    return wxGetApp().chipMode;
}

} // namespace

CMainFrame::CMainFrame(wxDocManager* manager)
    : wxDocParentFrame(manager, nullptr, wxID_ANY, "Chipburn", wxDefaultPosition, wxSize(640, 480)),
      keyLockTimer_(this)
{
    SetIcon(ChipIcon());
    SetMenuBar(CreateMenus());
    // Needs the menu bar to be in place, because the tools take their help strings from it.
    CreateToolbar();
    CreateStatusbar();

    // No horizontal scroll bar: long lines wrap.
    editor_ = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                             wxTE_MULTILINE | wxTE_NOHIDESEL | wxTE_WORDWRAP);
    // The control takes ownership of the drop target, which replaces its own, so a dropped file is
    // opened and not inserted as text.
    editor_->SetDropTarget(new DocumentDropTarget(manager));
    editor_->SetFocus();

    // Further keys for commands that already have a shortcut in the Edit menu. They send the same
    // ids and so end in the same view handlers.
    wxAcceleratorEntry keys[] = {
        {wxACCEL_ALT, WXK_BACK, wxID_UNDO},
        {wxACCEL_SHIFT, WXK_DELETE, wxID_CUT},
        {wxACCEL_CTRL, WXK_INSERT, wxID_COPY},
        {wxACCEL_SHIFT, WXK_INSERT, wxID_PASTE},
    };
    SetAcceleratorTable(wxAcceleratorTable(WXSIZEOF(keys), keys));
    keyLockTimer_.Start(keyLockPollMilliseconds);
}

wxMenuBar* CMainFrame::CreateMenus()
{
    auto* file = new wxMenu;
    file->Append(wxID_NEW, "&New\tCtrl+N", "Create a new document");
    file->Append(wxID_OPEN, "&Open...\tCtrl+O", "Open an existing document");
    file->Append(wxID_SAVE, "&Save\tCtrl+S", "Save the active document");
    file->Append(wxID_SAVEAS, "Save &As...", "Save the active document with a new name");
    file->AppendSeparator();
    file->Append(wxID_PRINT, "&Print...\tCtrl+P", "Print the active document");
    file->Append(wxID_PREVIEW, "Print Pre&view", "Display full pages");
    file->Append(wxID_PRINT_SETUP, "P&rint Setup...", "Change the printer and printing options");
    file->AppendSeparator();
    recentFiles_ = new wxMenu;
    recentFilesItem_ = file->AppendSubMenu(recentFiles_, "Recent File", "Open a recently used document");
    // Stays grey until OnMenuOpen finds an entry in the history. The submenu itself is filled by
    // the file history, to which the application hands it through RecentFileMenu.
    recentFilesItem_->Enable(false);
    file->AppendSeparator();
    file->Append(wxID_EXIT, "E&xit", "Quit the application; prompts to save documents");

    auto* edit = new wxMenu;
    edit->Append(wxID_UNDO, "&Undo\tCtrl+Z", "Undo the last action");
    edit->AppendSeparator();
    edit->Append(wxID_CUT, "Cu&t\tCtrl+X", "Cut the selection and put it on the Clipboard");
    edit->Append(wxID_COPY, "&Copy\tCtrl+C", "Copy the selection and put it on the Clipboard");
    edit->Append(wxID_PASTE, "&Paste\tCtrl+V", "Insert Clipboard contents");
    edit->Append(ID_EDIT_CLEAR, " ", "Erase the selection");

    auto* view = new wxMenu;
    view->AppendCheckItem(ID_VIEW_TOOLBAR, "&Toolbar", "Show or hide the toolbar");
    view->AppendCheckItem(ID_VIEW_STATUS_BAR, "&Status Bar", "Show or hide the status bar");

    auto* chip = new wxMenu;
    // Takes no part in the mode choice and has no handler in the event table.
    chip->Append(ID_CHIP_NONE, " ")->Enable(false);
    // The three modes are separate check items, so wxWidgets does not make them exclude one
    // another; OnUpdateChipMode sets each tick from the one stored mode.
    chip->AppendCheckItem(ID_CHIP_QUAD, "GT48300(Quad)", "use GT48300 (Quad)");
    chip->AppendCheckItem(ID_CHIP_OCTAL, "GT48302(Octal)", "Use GT48302(Octal)");
    chip->AppendCheckItem(ID_DIRECT_WRITE, "Direct Write", "write directly to the device ( no Cross_Bar )");

    auto* tools = new wxMenu;
    tools->Append(ID_GENERATE_EEPROM_FILES, "Generate EEprom files",
                  "Generate binary and out file for sEEprom programming ");
    tools->Append(ID_IMPORT_BINARY_FILE, "Import Binary file", "Import binary/hexa file ");

    auto* help = new wxMenu;
    help->Append(wxID_ABOUT, "&About Chipburn...", "Display program information, version number and copyright");
    help->Append(ID_HOW_TO_USE, "How to use", wxString());

    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(edit, "&Edit");
    bar->Append(view, "&View");
    bar->Append(chip, "GT4830x");
    bar->Append(tools, "Tools");
    bar->Append(help, "&Help");
    return bar;
}

void CMainFrame::CreateToolbar()
{
    wxToolBar* bar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT);
    // Tool tips and, in the status bar, the same prompts as the menus.
    struct Tool {
        int id;
        const char* art;
        const char* tip;
    } tools[] = {
        {wxID_NEW, wxART_NEW, "New"},        {wxID_OPEN, wxART_FILE_OPEN, "Open"},
        {wxID_SAVE, wxART_FILE_SAVE, "Save"}, {0, nullptr, nullptr},
        {wxID_CUT, wxART_CUT, "Cut"},        {wxID_COPY, wxART_COPY, "Copy"},
        {wxID_PASTE, wxART_PASTE, "Paste"},  {0, nullptr, nullptr},
        {wxID_PRINT, wxART_PRINT, "Print"},  {wxID_ABOUT, wxART_HELP, "About"},
    };
    wxMenuBar* menus = GetMenuBar();
    for (const Tool& tool : tools) {
        // An entry without art stands for a separator.
        if (!tool.art) {
            bar->AddSeparator();
            continue;
        }
        bar->AddTool(tool.id, tool.tip, wxArtProvider::GetBitmap(tool.art, wxART_TOOLBAR, wxSize(16, 16)),
                     wxNullBitmap, wxITEM_NORMAL, tool.tip, menus->GetHelpString(tool.id));
    }
    // Tools added before this call show up only once the bar is realized.
    bar->Realize();
}

void CMainFrame::CreateStatusbar()
{
    CreateStatusBar(4);
    // The -1 gives the first pane the width left over by the three fixed panes of 40 pixels for
    // the lock keys.
    const int widths[] = {-1, 40, 40, 40};
    GetStatusBar()->SetStatusWidths(4, widths);
    SetStatusText("Ready");
}

// The key states are polled, so a lock key pressed while another program has the focus still shows
// up at one of the next ticks, 250 ms apart.
void CMainFrame::OnKeyLockTimer(wxTimerEvent&)
{
    const struct {
        wxKeyCode key;
        const char* label;
    } locks[] = {{WXK_CAPITAL, "CAP"}, {WXK_NUMLOCK, "NUM"}, {WXK_SCROLL, "SCRL"}};
    for (int pane = 1; pane <= 3; ++pane) {
        // For these three keys wxGetKeyState tells whether the lock is on, not whether the key is
        // held down. Pane 0 holds the prompts, so pane 2 shows locks[1], "NUM".
        wxString text = wxGetKeyState(locks[pane - 1].key) ? locks[pane - 1].label : "";
        // Writing only on a change spares the status bar a redraw four times a second.
        if (GetStatusBar() && GetStatusBar()->GetStatusText(pane) != text)
            SetStatusText(text, pane);
    }
}

void CMainFrame::OnMenuOpen(wxMenuEvent& event)
{
    event.Skip();
    wxFileHistory* history = GetDocumentManager()->GetFileHistory();
    // Checked at each opening of a menu, because the list grows as files are opened and saved.
    recentFilesItem_->Enable(history && history->GetCount() > 0);
}

void CMainFrame::OnChipQuad(wxCommandEvent&)
{
    Mode() = Quad;
}

void CMainFrame::OnChipOctal(wxCommandEvent&)
{
    Mode() = Octal;
}

void CMainFrame::OnDirectWrite(wxCommandEvent&)
{
    Mode() = DirectWrite;
}

// Serves the id range from ID_CHIP_QUAD to ID_DIRECT_WRITE, so the ids of the three modes must
// stay next to each other in CommandId. The default case is Direct Write, which is ticked for a
// mode below zero.
void CMainFrame::OnUpdateChipMode(wxUpdateUIEvent& event)
{
    switch (event.GetId()) {
    case ID_CHIP_QUAD:
        event.Check(Mode() == Quad);
        break;
    case ID_CHIP_OCTAL:
        event.Check(Mode() == Octal);
        break;
    default:
        event.Check(Mode() < 0);
    }
}

// Returns whether Generate may go on. Yes goes on only if the save succeeds, No converts the file
// as it was last saved, and Cancel stops.
bool CMainFrame::SaveBeforeGenerating()
{
    wxDocument* doc = GetDocumentManager()->GetCurrentDocument();
    if (!doc || !doc->IsModified())
        return true;
    switch (AskQuestion(this,
                        "The text has changed since it was saved, and Generate converts the saved file.\n"
                        "Save " + doc->GetUserReadableName() + " first?",
                        "Chipburn", wxYES_NO | wxCANCEL)) {
    case wxYES:
        return doc->Save();
    case wxNO:
        return true;
    default:
        return false;
    }
}

void CMainFrame::OnGenerateEepromFiles(wxCommandEvent&)
{
    // Comes first because a save can set or change registerFilePath, which is read further down.
    if (!SaveBeforeGenerating())
        return;
    CBinFileDialog dialog(this, "Choose output Bin File", true);
    wxString chosen = ChooseFile(dialog);
    if (chosen.empty())
        return;
    // The name is settled before the question about replacing, so that the user is asked about the
    // file that will be written.
    std::string image = WithBinExtension(ToPath(chosen));
    const std::string& registers = CChipburnDoc::registerFilePath;
    // Empty as long as no register file has been opened or saved in this run, for example with a
    // new document that was never stored.
    if (registers.empty()) {
        ShowMessageBox(this, " PLEASE CHOOSE TEXT FILE ! ", "ERROR", wxICON_ERROR);
        return;
    }
    // Generating writes two files, the image and a listing whose name is derived from it, so both
    // are put to the user.
    if (!ConfirmReplacing(this, {image, GeneratedListingPath(image)}))
        return;
    WindowUi ui(this);
    GenerateEepromFiles(registers, image, Mode(), ui);
}

void CMainFrame::OnImportBinaryFile(wxCommandEvent&)
{
    CBinFileDialog dialog(this, "Choose input Bin File", false);
    wxString chosen = ChooseFile(dialog);
    if (chosen.empty())
        return;
    std::string image = WithBinExtension(ToPath(chosen));
    if (image.empty()) {
        ShowMessageBox(this, " PLEASE CHOOSE BIN FILE ! ", "ERROR", wxICON_ERROR);
        return;
    }
    // The image is only read here, so the listing is the one file to ask about.
    if (!ConfirmReplacing(this, {ImportedListingPath(image)}))
        return;
    WindowUi ui(this);
    ImportBinaryFile(image, Mode(), ui);
}

void CMainFrame::OnHowToUse(wxCommandEvent&)
{
    // The dialog is modal and lives on the stack: ShowModal returns when it is closed, and it is
    // destroyed with the handler.
    CHelpDlg dialog(this);
    dialog.ShowModal();
}

void CMainFrame::OnAbout(wxCommandEvent&)
{
    CAboutDlg dialog(this);
    dialog.ShowModal();
}

void CMainFrame::OnViewBar(wxCommandEvent& event)
{
    // The cast gives both branches a common pointer type, as toolbar and status bar are different
    // classes.
    wxWindow* bar = event.GetId() == ID_VIEW_TOOLBAR ? static_cast<wxWindow*>(GetToolBar()) : GetStatusBar();
    bar->Show(!bar->IsShown());
    // Makes the frame lay itself out again, so the edit control takes over the space of a hidden
    // bar or gives it back.
    SendSizeEvent();
}

void CMainFrame::OnUpdateViewBar(wxUpdateUIEvent& event)
{
    wxWindow* bar = event.GetId() == ID_VIEW_TOOLBAR ? static_cast<wxWindow*>(GetToolBar()) : GetStatusBar();
    // A bar that does not exist counts as hidden.
    event.Check(bar && bar->IsShown());
}
