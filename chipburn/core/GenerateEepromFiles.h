#pragma once

#include "chipburn/core/ChipMode.h"
#include "chipburn/core/ChipburnUi.h"

#include <string>

// Converts an EepromRegisterFile into the EepromImage at `imagePath` and
// its ".out" listing beside it. Either both files are written or, after
// an error told through `ui`, neither is touched.
bool GenerateEepromFiles(const std::string& registerPath, const std::string& imagePath, ChipMode mode,
                         ChipburnUi& ui);

// The outputs a generation writes, for asking before they are replaced.
std::string GeneratedListingPath(const std::string& imagePath);
