/*
 * Follows the edit control's text events and keeps two texts, current_ and before_, which Undo
 * swaps.
 */
#include "chipburn/app/EditUndo.h"

#include <wx/textctrl.h>
#include <wx/time.h>

EditUndo::EditUndo(wxTextCtrl* editor) : editor_(editor), current_(editor->GetValue())
{
    editor_->Bind(wxEVT_TEXT, &EditUndo::OnText, this);
}

EditUndo::~EditUndo()
{
    editor_->Unbind(wxEVT_TEXT, &EditUndo::OnText, this);
}

void EditUndo::OnText(wxCommandEvent& event)
{
    event.Skip();
    if (undoing_)
        return;
    wxLongLong now = wxGetLocalTimeMillis();
    // Changes at 0, 1000 and 2400 ms form one run, since no gap exceeds 1500; one at 4000 starts
    // another.
    if (!hasUndo_ || now - lastChange_ > runMilliseconds)
        before_ = current_;
    hasUndo_ = true;
    lastChange_ = now;
    current_ = editor_->GetValue();
}

void EditUndo::Undo()
{
    if (!hasUndo_)
        return;
    long insertion = editor_->GetInsertionPoint();
    undoing_ = true;
    editor_->ChangeValue(before_);
    undoing_ = false;
    // ChangeValue clears the modified flag, but the undone text still differs from what was
    // loaded.
    editor_->MarkDirty();
    editor_->SetInsertionPoint(std::min(insertion, editor_->GetLastPosition()));
    std::swap(before_, current_);
    // Makes the next change start a new run.
    lastChange_ = 0;
}

void EditUndo::Reset()
{
    current_ = editor_->GetValue();
    before_.clear();
    hasUndo_ = false;
}
