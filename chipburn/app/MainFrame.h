#pragma once

#include <wx/docview.h>
#include <wx/timer.h>

class wxTextCtrl;

// The main window: menus, toolbar, status bar and the edit control that
// the view shows the document in; runs the chip-mode and tool commands.
class CMainFrame : public wxDocParentFrame {
public:
    explicit CMainFrame(wxDocManager* manager);

    wxTextCtrl* Editor() const { return editor_; }
    wxMenu* RecentFileMenu() const { return recentFiles_; }

private:
    wxMenuBar* CreateMenus();
    void CreateToolbar();
    void CreateStatusbar();

    void OnChipQuad(wxCommandEvent&);
    void OnChipOctal(wxCommandEvent&);
    void OnDirectWrite(wxCommandEvent&);
    // Exactly one of the three chip-mode items carries the check mark.
    void OnUpdateChipMode(wxUpdateUIEvent& event);
    void OnGenerateEepromFiles(wxCommandEvent&);
    void OnImportBinaryFile(wxCommandEvent&);
    void OnHowToUse(wxCommandEvent&);
    void OnAbout(wxCommandEvent&);
    void OnViewBar(wxCommandEvent& event);
    void OnUpdateViewBar(wxUpdateUIEvent& event);
    void OnMenuOpen(wxMenuEvent& event);
    void OnKeyLockTimer(wxTimerEvent&);

    // Generate converts the file on disk: offer to save the edited text first.
    bool SaveBeforeGenerating();

    wxTextCtrl* editor_ = nullptr;
    wxMenu* recentFiles_ = nullptr;
    wxMenuItem* recentFilesItem_ = nullptr;
    wxTimer keyLockTimer_;

    wxDECLARE_EVENT_TABLE();
};
