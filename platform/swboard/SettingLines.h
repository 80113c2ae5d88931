// Settings files of the simulated board: one setting a line, '#' starts a
// comment, the first word names the setting.
#pragma once
#include <functional>
#include <istream>
#include <sstream>
#include <string>

namespace swboard {

// `setting` reads one line's words after its name and returns false when it
// cannot. Returns false with `error` naming the line on the first bad line.
bool read_setting_lines(std::istream& in,
                        const std::function<bool(const std::string& name, std::istringstream& words)>& setting,
                        std::string& error);

} // namespace swboard
