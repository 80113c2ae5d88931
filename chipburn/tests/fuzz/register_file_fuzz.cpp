// libFuzzer target: any bytes as an EepromRegisterFile, converted for the
// quad and the octal chip; every image written is decoded back.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "chipburn/core/GenerateEepromFiles.h"
#include "chipburn/core/ImportBinaryFile.h"

namespace {

class QuietUi : public ChipburnUi {
public:
    void ShowMessage(const ChipburnMessage&) override {}
    void ShowListing(const std::string&) override {}
};

std::string folder;

}  // namespace

// The files live in a folder of their own, named relative to it, so the
// folder's random name never reaches the code under test (compared bytes feed
// the mutations: a run does the same work every time).
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char name[] = "/tmp/chipburn-fuzz-XXXXXX";
    if (!mkdtemp(name) || chdir(name) != 0)
        abort();
    folder = name;
    atexit([] { std::filesystem::remove_all(folder); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string registers = "registers.txt", image = "image.bin";
    {
        std::ofstream out(registers, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    QuietUi ui;
    for (ChipMode mode : {Quad, Octal}) {
        remove(image.c_str());
        if (!GenerateEepromFiles(registers, image, mode, ui))
            continue;
        std::ifstream in(image, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        DecodeEepromImage(bytes, mode);
    }
    return 0;
}
