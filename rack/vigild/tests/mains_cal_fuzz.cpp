// libFuzzer target: any bytes as the mains calibration file, read as the
// daemon reads it at start, then every A/D value of every channel turned
// into volts and the records printed as the console shows them.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>

#include "rack/lib/console_log.h"
#include "rack/lib/mains_cal.h"
#include "rack/vigild/filter_trap.h"
#include "rack/vigild/input_sampling.h"

namespace {
char folder[] = "/tmp/mains_cal_fuzz.XXXXXX";
char path[64];
}

// The engine's filters send no traps here.
void send_filter_trap(int, const char*) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    console_device = "/dev/null";
    if (!mkdtemp(folder))
        abort();
    atexit([] { std::filesystem::remove_all(folder); });
    snprintf(path, sizeof path, "%s/mains.cal", folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = fopen(path, "wb");
    if (!file)
        abort();
    fwrite(data, 1, size, file);
    fclose(file);
    mains_cal_block block;
    if (cal_file_read(path, &block, MAINS_CHANNELS) != 0)
        abort();  // the file is there: it must be read
    for (const mains_cal_record& record : block.channel) {
        for (int raw = 0; raw < 256; raw++) {
            int32_t volts = mains_volts(record, (uint8_t)raw);
            if (volts != 0 && volts < 50)
                abort();
        }
        cal_print(&record);
    }
    return 0;
}
