#pragma once

#include <string>
#include <wx/docview.h>

class wxTextCtrl;

// The EepromRegisterFile being edited; its text lives in the view.
class CChipburnDoc : public wxDocument {
public:
    bool OnNewDocument() override;
    bool IsModified() const override;
    void Modify(bool modified) override;
    bool SaveAs() override;
    bool OnSaveModified() override;

    // The folder that was current at start (help.txt is looked up there).
    static wxString startDirectory;
    // The register file last read or written, empty until then: what
    // Generate converts.
    static std::string registerFilePath;

protected:
    bool DoOpenDocument(const wxString& file) override;
    bool DoSaveDocument(const wxString& file) override;

private:
    wxTextCtrl* Editor() const;

    // How the file was stored, so saving writes it back the same way.
    bool crlf_ = false;
    bool latin1_ = false;

    wxDECLARE_DYNAMIC_CLASS(CChipburnDoc);
};
