/*
 * Plays back a list of answers read from a file, one for each request, and logs each request with
 * the answer it got. The answers are loaded when the hook is made and are used up in order.
 */
#include "chipburn/app/TestHook.h"

#include <wx/ffile.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

TestHook* TestHook::Active()
{
    // The environment is read at the first call only; later calls return the same hook or the same
    // null.
    static TestHook* hook = [] () -> TestHook* {
        wxString answers, log;
        if (!wxGetEnv("CHIPBURN_TEST_ANSWERS", &answers) || answers.empty())
            return nullptr;
        wxGetEnv("CHIPBURN_TEST_LOG", &log);
        return new TestHook(answers, log);
    }();
    return hook;
}

TestHook::TestHook(const wxString& answersPath, const wxString& logPath) : logPath_(logPath)
{
    wxString text;
    wxFFile file(answersPath, "rb");
    if (file.IsOpened())
        file.ReadAll(&text);
    text.Replace("\r", "");
    // Empty lines between answers are kept, so that later answers do not move up by one.
    answers_ = wxStringTokenize(text, "\n", wxTOKEN_RET_EMPTY);
    if (!answers_.empty() && answers_.back().empty())
        answers_.pop_back();
}

bool TestHook::NextAnswer(const wxString& asked, wxString& answer)
{
    bool have = next_ < answers_.size();
    answer = have ? answers_[next_++] : wxString("cancel");
    Log("asked " + asked + " -> " + answer);
    return have;
}

void TestHook::Log(const wxString& line)
{
    if (logPath_.empty())
        return;
    wxFFile file(logPath_, "ab");
    if (file.IsOpened()) {
        wxString oneLine = line;
        // A text of several lines must stay one log entry: "a\nb" is written as "a | b".
        oneLine.Replace("\n", " | ");
        file.Write(oneLine + "\n", wxConvUTF8);
        file.Flush();
    }
}
