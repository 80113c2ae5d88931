#pragma once

#include <string>

// What the converters tell their user. The window shows message boxes and
// opens a viewer; the command line prints.
enum class MessageIcon { Information, Error };

struct ChipburnMessage {
    MessageIcon icon = MessageIcon::Information;
    std::string title;
    std::string text;
    std::string file; // the input file a bad line came from, or empty
    int line = 0;     // its line number (from 1), or 0
};

class ChipburnUi {
public:
    virtual ~ChipburnUi() = default;
    virtual void ShowMessage(const ChipburnMessage& message) = 0;
    // A listing was written: show it to the user.
    virtual void ShowListing(const std::string& path) = 0;
};

// Convenience for the converters' messages without a line.
ChipburnMessage ErrorMessage(const std::string& text);
ChipburnMessage InformationMessage(const std::string& title, const std::string& text);
