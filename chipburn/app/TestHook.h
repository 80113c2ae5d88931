#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

// For the GUI test only, and inert unless CHIPBURN_TEST_ANSWERS names a
// file: the file dialogs and questions take their answers from that file,
// one line each in order ("cancel" cancels a file dialog), and message
// boxes and the listing viewer are written to CHIPBURN_TEST_LOG instead of
// being shown.
class TestHook {
public:
    // The hook when the test asked for it, else null.
    static TestHook* Active();

    // The next answer; false when the answers ran out (taken as a cancel).
    bool NextAnswer(const wxString& asked, wxString& answer);
    void Log(const wxString& line);

private:
    TestHook(const wxString& answersPath, const wxString& logPath);

    wxArrayString answers_;
    size_t next_ = 0;
    wxString logPath_;
};
