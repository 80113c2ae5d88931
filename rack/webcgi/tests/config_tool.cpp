// Writes a gzip configuration file with the rack library's writer, for the
// web scenarios: the factory defaults with the given communities and users.
//   webcgi_config_tool FILE READ-COMMUNITY WRITE-COMMUNITY [NAME:PASSWORD:RIGHTS | logdest=ADDRESS]...
// RIGHTS is "write" or "read"; each logdest= adds a syslog destination.
#include "rack/lib/config_defaults.h"
#include "rack/lib/config_file.h"
#include "rack/lib/shared_areas.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s file read-community write-community [name:password:rights]...\n", argv[0]);
        return 2;
    }
    auto area = std::make_unique<sysconfig>();
    memset(area.get(), 0, sizeof *area);
    config_memory = area.get();
    status_memory = nullptr;
    init_config_defaults(1);
    snprintf(area->read_community, sizeof area->read_community, "%s", argv[2]);
    snprintf(area->write_community, sizeof area->write_community, "%s", argv[3]);
    area->user_count = 0;
    for (int i = 4; i < argc && area->user_count < MAX_USERS; ++i) {
        std::string spec = argv[i];
        if (spec.rfind("logdest=", 0) == 0) {
            if (area->log_destination_count == MAX_LOG_DESTINATIONS ||
                inet_pton(AF_INET, argv[i] + 8, &area->log_destinations[area->log_destination_count++]) != 1) {
                fprintf(stderr, "bad log destination %s\n", argv[i]);
                return 2;
            }
            continue;
        }
        size_t first = spec.find(':'), second = spec.rfind(':');
        if (first == std::string::npos || second == first) {
            fprintf(stderr, "bad user %s\n", argv[i]);
            return 2;
        }
        user_entry& user = area->users[area->user_count++];
        snprintf(user.name, sizeof user.name, "%s", spec.substr(0, first).c_str());
        snprintf(user.password, sizeof user.password, "%s", spec.substr(first + 1, second - first - 1).c_str());
        user.write_right = spec.substr(second + 1) == "write";
    }
    std::string save = std::string(argv[1]) + ".new";
    return write_config_to(argv[1], save.c_str()) == 0 ? 0 : 1;
}
