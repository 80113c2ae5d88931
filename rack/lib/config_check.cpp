// The check of a downloaded configuration before it replaces the stored
// one: the file goes through the unit's own reader into a scratch area.
#include <fcntl.h>

#include <memory>

#include "rack/lib/config_file.h"
#include "rack/lib/shared_areas.h"

namespace {

// Points config_memory at a scratch area for as long as it lives; the
// daemon has one thread, so nothing else sees the switch.
class scratch_configuration {
public:
    scratch_configuration() : live_(config_memory) { config_memory = scratch_.get(); }
    ~scratch_configuration() { config_memory = live_; }
    scratch_configuration(const scratch_configuration&) = delete;
    scratch_configuration& operator=(const scratch_configuration&) = delete;
    const sysconfig& read() const { return *scratch_; }

private:
    sysconfig* live_;
    // Value-initialised: no users, as the defaults leave the table before a read.
    std::unique_ptr<sysconfig> scratch_ = std::make_unique<sysconfig>();
};

}  // namespace

config_verdict check_config_file(const char* path, int current_users) {
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return CONFIG_UNREADABLE;
    scratch_configuration scratch;
    config_text_summary summary;
    if (read_config_text(fd, 0, &summary) != 0)
        return CONFIG_UNREADABLE;
    if (summary.bytes == 0)
        return CONFIG_EMPTY;
    if (summary.known_sections == 0)
        return CONFIG_NO_SECTION;
    if (current_users > 0 && scratch.read().user_count == 0)
        return CONFIG_NO_USERS;
    return CONFIG_ACCEPTED;
}

const char* config_verdict_text(config_verdict verdict) {
    switch (verdict) {
    case CONFIG_ACCEPTED:
        break;
    case CONFIG_EMPTY:
        return "the file is empty";
    case CONFIG_UNREADABLE:
        return "the file is no configuration text";
    case CONFIG_NO_SECTION:
        return "the file holds no configuration section";
    case CONFIG_NO_USERS:
        return "the file holds no user; the unit would need no login";
    }
    return "accepted";
}
