#pragma once

#include "chipburn/core/ChipMode.h"
#include "chipburn/core/ChipburnUi.h"

#include <string>

// The ".res" listing of the register writes an EepromImage holds.
std::string DecodeEepromImage(const std::string& image, ChipMode mode);

// Reads the EepromImage at `imagePath` and writes its ".res" listing
// beside it; false after an error told through `ui`.
bool ImportBinaryFile(const std::string& imagePath, ChipMode mode, ChipburnUi& ui);

std::string ImportedListingPath(const std::string& imagePath);
