/*
 * Converts a register file to an image and a listing. The name checks come first; then each line
 * is parsed and passed to one EepromWriter, which holds both outputs in memory. The end mark with
 * the version follows the last record, and ReplaceFiles puts both files on disk in a single call.
 * A bad line ends the run before that call, so it leaves existing outputs as they were.
 */
#include "chipburn/core/GenerateEepromFiles.h"

#include "chipburn/core/EepromWriter.h"
#include "chipburn/core/OutputFiles.h"
#include "chipburn/core/RegisterFile.h"

#include <cstdio>
#include <sstream>

namespace {

std::string Format(const char* format, const std::string& text)
{
    // Room for the text plus 127 characters of the format's own wording and the closing zero.
    std::vector<char> buffer(text.size() + 128);
    std::snprintf(buffer.data(), buffer.size(), format, text.c_str());
    return buffer.data();
}

std::string Format(const char* format, int number)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, number);
    return buffer;
}

// Without a version the image ends in FF FF alone. With version "12345" it ends in FF FF 12 34 05,
// and the unused pairs only fill listing columns.
void WriteEndMark(EepromWriter& writer, bool haveVersion, const std::string& version)
{
    if (!haveVersion) {
        writer.WriteRecordBytes({"FF", "FF", "", "", "", ""});
        return;
    }
    auto pairs = VersionPairs(version);
    // Missing pairs become empty strings, so that all seven can be indexed below.
    pairs.resize(7);
    writer.WriteRecordBytes({"FF", "FF", pairs[0], pairs[1], pairs[2], pairs[3]});
    writer.WriteRecordBytes({pairs[4], pairs[5], pairs[6], "", "", ""});
}

// True means refused, and the user has been told already.
bool RefuseReplacing(const std::string& output, const std::string& kept, ChipburnUi& ui)
{
    std::string error = ReplacingError(output, kept);
    if (!error.empty())
        ui.ShowMessage(ErrorMessage(error));
    return !error.empty();
}

} // namespace

std::string GeneratedListingPath(const std::string& imagePath)
{
    return ListingPathFor(imagePath, ".out");
}

bool GenerateEepromFiles(const std::string& registerPath, const std::string& imagePath, ChipMode mode,
                         ChipburnUi& ui)
{
    std::string listingPath = GeneratedListingPath(imagePath);
    // The listing can fall on the image itself: an image named "a.out" has the listing "a.out".
    // The register file must not be overwritten by either output.
    if (RefuseReplacing(listingPath, imagePath, ui) || RefuseReplacing(imagePath, registerPath, ui) ||
        RefuseReplacing(listingPath, registerPath, ui))
        return false;

    std::string text, error;
    if (!ReadWholeFile(registerPath, text, error)) {
        ui.ShowMessage(ErrorMessage(error));
        return false;
    }

    EepromWriter writer;
    writer.WriteText("THIS IS THE HEX-DATA WRITTEN TO THE EEPROM : \n");
    // Only Quad has its own heading; DirectWrite gets the octal one.
    writer.WriteText(mode == Quad ? "this file is for GT48300(quad).\n\n\n" : "this file is for GT48302(octal).\n\n\n");

    bool haveVersion = false;
    std::string version;
    std::istringstream lines(text);
    std::string lineText;
    // Skipped lines are counted too, so the number matches the one an editor shows.
    for (int number = 1; std::getline(lines, lineText); ++number) {
        RegisterLine line = ParseRegisterFileLine(lineText);
        switch (line.kind) {
        case LineKind::Skipped:
            break;
        case LineKind::Bad: {
            ChipburnMessage message = ErrorMessage(line.error);
            message.file = registerPath;
            message.line = number;
            ui.ShowMessage(message);
            return false;
        }
        case LineKind::Version:
            // The version is only remembered here, as its bytes belong behind the last record
            // wherever its line stands. A later version line replaces an earlier one, though each
            // is listed.
            haveVersion = true;
            version = line.version;
            writer.WriteText(Format("\n EEPROM  VERSION IS - %s. \n", version));
            break;
        case LineKind::Register:
            if (line.indirect)
                writer.WriteIndirectRecords(line.reg, line.value, line.device, mode);
            else
                writer.WriteDirectRecord(line.reg, line.value);
            break;
        }
    }
    WriteEndMark(writer, haveVersion, version);

    // Counts the end mark and version as well: one direct record without a version makes 6 + 2 = 8
    // bytes.
    int size = static_cast<int>(writer.Image().size());
    writer.WriteText("\n\n END OF EEPROM DATA . \n\n");
    writer.WriteText(Format("\n\n size of bin file is %d bytes.\n", size));

    // Built from a range, not a C string, so zero bytes are kept.
    std::string image(writer.Image().begin(), writer.Image().end());
    if (!ReplaceFiles({{imagePath, image}, {listingPath, writer.Listing()}}, error)) {
        ui.ShowMessage(ErrorMessage(error));
        return false;
    }
    ui.ShowListing(listingPath);
    ui.ShowMessage(InformationMessage(
        " EEPROM - WRITER ", std::string("created binary and out files ,binary file size in bytes is ") + " " + std::to_string(size)));
    return true;
}
