// A test build's loader: copies the test image built into the PROM to the
// load address and calls it, as the network loader does with the file it fetched.
#include "prom/kernel/Console.h"
#include "prom/kernel/MemoryMap.h"
#include "prom/kernel/StartupSteps.h"
#include <stdint.h>
#include <string.h>

extern "C" const uint8_t embeddedTestImage[];
extern "C" const uint8_t embeddedTestImageEnd[];

namespace {
void loadEmbeddedImage() {
    uint32_t size = static_cast<uint32_t>(embeddedTestImageEnd - embeddedTestImage);
    Console::printf("-----> Test image of %d bytes to 0x%x\n", size, MemoryMap::loadAddress);
    memcpy(reinterpret_cast<void*>(MemoryMap::loadAddress), embeddedTestImage, size);
    reinterpret_cast<void (*)()>(MemoryMap::loadAddress)();
}

struct InstallLoader {
    InstallLoader() { loadableImageLoader = loadEmbeddedImage; }
} installLoader;
}  // namespace
