/*
 * Splits each line into a name and remaining words for the callback, and counts blank and comment
 * lines too, so error numbers match the file.
 */
#include "platform/swboard/SettingLines.h"

namespace swboard {

bool read_setting_lines(std::istream& in,
                        const std::function<bool(const std::string& name, std::istringstream& words)>& setting,
                        std::string& error)
{
    std::string text;
    for (int number = 1; std::getline(in, text); number++) {
        // Without a '#', find returns npos and substr keeps the whole line.
        text = text.substr(0, text.find('#'));
        std::istringstream words(text);
        std::string name;
        if (!(words >> name))
            continue;
        if (!setting(name, words)) {
            error = "line " + std::to_string(number) + ": cannot read \"" + text + "\"";
            return false;
        }
        // Only white space may be left: "get_test 1 2" fails on the 2.
        if (!(words >> std::ws).eof()) {
            error = "line " + std::to_string(number) + ": extra text";
            return false;
        }
    }
    return true;
}

} // namespace swboard
