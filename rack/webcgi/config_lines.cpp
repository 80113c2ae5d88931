// The configuration file read line by line through zlib: lines end at a line
// feed, 512-byte reads, at most CONFIG_LINE_MAX characters of a line are kept.
#include "rack/webcgi/request.h"

gzFile open_web_config()
{
    gzFile file = gzopen(web_paths.config, "rb");
    return file ? file : gzopen(web_paths.config_default, "rb");
}

bool scan_config_lines(gzFile file, bool (*take_line)(const char* line, void* context), void* context)
{
    char line[CONFIG_LINE_MAX + 1];
    size_t length = 0;
    char block[512];
    int got;
    while ((got = gzread(file, block, sizeof block)) > 0) {
        for (int i = 0; i < got; ++i) {
            if (block[i] != '\n') {
                if (length < CONFIG_LINE_MAX)
                    line[length++] = block[i];
                continue;
            }
            line[length] = 0;
            length = 0;
            if (take_line(line, context))
                return true;
        }
    }
    if (length == 0)
        return false;
    line[length] = 0;
    return take_line(line, context);
}
