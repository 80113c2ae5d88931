// libFuzzer target: any bytes as a configuration file's text, through the
// line splitter and the keyword parser into a defaults-filled area.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "rack/lib/config_defaults.h"
#include "rack/lib/config_file.h"
#include "rack/lib/console_log.h"
#include "rack/lib/shared_areas.h"

namespace {

sysconfig area;

struct input {
    const uint8_t* data;
    size_t size;
    size_t position;
};

int next_byte(void* context) {
    input* in = static_cast<input*>(context);
    return in->position < in->size ? in->data[in->position++] : -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    console_device = "/dev/null";
    config_memory = &area;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memset(&area, 0, sizeof area);
    init_config_defaults(1);
    int network = size > 0 ? data[0] & 1 : 1;
    input in = {data, size, 0};
    parse_config_stream(next_byte, &in, network);
    return 0;
}
