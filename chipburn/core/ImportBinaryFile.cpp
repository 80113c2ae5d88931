/*
 * Decodes an image into a listing of register writes. DecodeEepromImage feeds the bytes one at a
 * time to an ImageDecoder, which puts six together into a record, lists it, and also watches for
 * the data and target records that make up an indirect write. Decoding stops at the end mark or at
 * the end of the image. ImportBinaryFile wraps this in the reading of the image and the writing of
 * the listing.
 */
#include "chipburn/core/ImportBinaryFile.h"

#include "chipburn/core/OutputFiles.h"

#include <cstdint>
#include <cstdio>

namespace {

// Bytes read after the end mark (the version) without decoding them.
constexpr std::size_t versionBytesRead = 11;
// An indirect pair whose target record does not follow is reported this
// many records after its data record.
constexpr int pairReportRecords = 3;

// Which chip's data register opened the pair now being followed, or None.
enum class PendingPair { None, Quad, Octal };

// State machine over the bytes of one image. Use a new one for each image, since a pair still open
// and the listing carry over between calls.
class ImageDecoder {
public:
    explicit ImageDecoder(ChipMode mode) : mode_(mode) {}

    // Takes the image's next byte; false once the end mark has been read.
    bool Take(std::uint8_t byte, std::size_t position);

    std::string listing = "recovered Data from Binary file\n\n";

private:
    void RecordDone();
    void Write(const char* format, unsigned a, unsigned b);

    ChipMode mode_;
    PendingPair pending_ = PendingPair::None;
    // 0 on the data record itself, 1 on the record after it.
    int recordsSinceData_ = 0;
    std::uint32_t dataValue_ = 0;
    std::uint32_t targetWord_ = 0;
    unsigned register_ = 0;
    std::uint32_t value_ = 0;
};

void ImageDecoder::Write(const char* format, unsigned a, unsigned b)
{
    char line[96];
    std::snprintf(line, sizeof line, format, a, b);
    listing += line;
}

// Positions must start at 0 and rise by one, since the remainder by 6 says which part of the
// record a byte is. The order reverses WriteDirectRecord: 54 07 34 12 78 56 is register 0754 with
// value 12345678.
bool ImageDecoder::Take(std::uint8_t byte, std::size_t position)
{
    switch (position % 6) {
    case 0:
        recordsSinceData_ = pending_ != PendingPair::None ? recordsSinceData_ + 1 : 0;
        register_ = byte;
        break;
    case 1:
        register_ |= unsigned(byte) << 8;
        // Tested only where a register number stands, so FF FF inside a value does not end the
        // image.
        if (register_ == 0xFFFF)
            return false;
        // While a pair is open, another data record does not restart the count; it only replaces
        // the value.
        if (pending_ == PendingPair::None) {
            if (mode_ != Quad && register_ == octalIndirect.data)
                pending_ = PendingPair::Octal;
            else if (mode_ == Quad && register_ == quadIndirect.data)
                pending_ = PendingPair::Quad;
            recordsSinceData_ = 0;
        }
        break;
    case 2:
        value_ = std::uint32_t(byte) << 16;
        break;
    case 3:
        value_ |= std::uint32_t(byte) << 24;
        break;
    case 4:
        value_ |= byte;
        break;
    case 5:
        value_ |= std::uint32_t(byte) << 8;
        RecordDone();
        break;
    }
    return true;
}

void ImageDecoder::RecordDone()
{
    if (pending_ != PendingPair::None) {
        if (register_ == quadIndirect.data || register_ == octalIndirect.data)
            dataValue_ = value_;
        if (register_ == quadIndirect.target || register_ == octalIndirect.target)
            targetWord_ = value_;
    }
    // the unit's own text, kept as stored logs and peers match it
    Write("to reg %04x value of %08x is writen\n", register_, value_);
    // In DirectWrite mode the listing keeps to the plain register lines.
    if (mode_ == DirectWrite || pending_ == PendingPair::None)
        return;
    IndirectRegisters registers = pending_ == PendingPair::Quad ? quadIndirect : octalIndirect;
    // The target record closes the pair at once. Otherwise the data record and the two after it
    // return here, and the third one after it forces the report.
    if (register_ != registers.target && recordsSinceData_ < pairReportRecords)
        return;
    listing += pending_ == PendingPair::Quad ? "found LW write\n" : "found LW write\n ";
    char line[96];
    // Undoes the packing of WriteIndirectRecords: 00C01234 is device 3, register 1234.
    std::snprintf(line, sizeof line, "Device # %d , reg %04x  value %08x \n", int((targetWord_ >> 22) & 0xFF),
                  unsigned(targetWord_ & 0xFFFF), unsigned(dataValue_));
    listing += line;
    // Lets the next data record open a new pair.
    pending_ = PendingPair::None;
}

} // namespace

// A record cut off by the end of the image adds no line, but its bytes are counted.
std::string DecodeEepromImage(const std::string& image, ChipMode mode)
{
    ImageDecoder decoder(mode);
    std::size_t read = 0;
    while (read < image.size()) {
        bool more = decoder.Take(static_cast<std::uint8_t>(image[read]), read);
        ++read;
        if (!more) {
            // Keeps the count within the image: one record, the mark and 7 version bytes give 8 +
            // 7 = 15.
            read += std::min(versionBytesRead, image.size() - read);
            break;
        }
    }
    char line[96];
    std::snprintf(line, sizeof line, "reached the end of file , read %d bytes\n", int(read));
    return decoder.listing + line;
}

std::string ImportedListingPath(const std::string& imagePath)
{
    return ListingPathFor(imagePath, ".res");
}

bool ImportBinaryFile(const std::string& imagePath, ChipMode mode, ChipburnUi& ui)
{
    std::string listingPath = ImportedListingPath(imagePath);
    std::string image, error = ReplacingError(listingPath, imagePath);
    // Each step runs only if those before it succeeded, so `error` holds the first failure and
    // nothing is written after one.
    if (!error.empty() || !ReadWholeFile(imagePath, image, error) ||
        !ReplaceFiles({{listingPath, DecodeEepromImage(image, mode)}}, error)) {
        ui.ShowMessage(ErrorMessage(error));
        return false;
    }
    ui.ShowMessage(InformationMessage(" EEPROM - TOOL ",
                                      std::string("Data restored from binary file,saved under") + " " + listingPath));
    return true;
}
