#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The command-line front end: `generate` and `import` over the converters.
// Returns the process exit status.
int RunChipburnCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
