// libFuzzer target: any bytes as an EepromImage, decoded into its ".res"
// listing. Input: a mode byte (0 quad, 1 octal, other direct write), then
// the image.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "chipburn/core/ImportBinaryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    ChipMode mode = data[0] == 0 ? Quad : data[0] == 1 ? Octal : DirectWrite;
    DecodeEepromImage(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), mode);
    return 0;
}
