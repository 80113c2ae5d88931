/*
 * Fills in messages that belong to no input line; `file` and `line` keep their empty defaults.
 */
#include "chipburn/core/ChipburnUi.h"

ChipburnMessage ErrorMessage(const std::string& text)
{
    ChipburnMessage message;
    message.icon = MessageIcon::Error;
    message.title = "ERROR";
    message.text = text;
    return message;
}

// The icon is left at its default, Information.
ChipburnMessage InformationMessage(const std::string& title, const std::string& text)
{
    ChipburnMessage message;
    message.title = title;
    message.text = text;
    return message;
}
