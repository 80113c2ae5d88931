/*
 * Creates, joins and removes the two System V shared memory areas and publishes their addresses in
 * config_memory and status_memory. The creating calls also store the segment id, which later lets
 * the destroy calls remove the segment. Joining clients leave that id at -1. With the status area
 * attached first, attach_config_memory also clears its reserved word.
 */
#include "rack/lib/shared_areas.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "rack/lib/config_defaults.h"
#include "rack/lib/console_log.h"

sysconfig* config_memory = nullptr;
sysstat* status_memory = nullptr;

namespace {

constexpr int area_mode = 0600;

int config_id = -1;
int status_id = -1;

// Detaches the area and removes it when this process created it.
template <typename Area>
void destroy_area(Area*& area, int& id, bool report) {
    if (area) {
        // IPC_RMID marks the segment for removal, and it goes away once the last process detaches.
        // Clients that are still attached keep their mapping.
        shmdt(area);
        area = nullptr;
    }
    if (id >= 0) {
        if (shmctl(id, IPC_RMID, nullptr) != 0 && report)
            log_console("Can't remove config memory: %s", strerror(errno));
        id = -1;
    }
}

}  // namespace

void attach_status_memory() {
    key_t key = ftok(VIGILD_KEY_PATH, SYSSTAT_KEY_ID);
    if (key == -1)
        exit(1);
    // IPC_EXCL turns an existing segment with this key into a failure, so an area left behind is
    // not reused.
    status_id = shmget(key, sizeof(sysstat), IPC_CREAT | IPC_EXCL | area_mode);
    if (status_id < 0)
        exit(1);
    void* area = shmat(status_id, nullptr, 0);
    if (area == (void*)-1)
        exit(1);
    status_memory = static_cast<sysstat*>(area);
}

void attach_config_memory(int network_reset) {
    key_t key = ftok(VIGILD_KEY_PATH, SYSCONFIG_KEY_ID);
    if (key == -1) {
        log_console("Can't get config key");
        exit(1);
    }
    config_id = shmget(key, sizeof(sysconfig), IPC_CREAT | IPC_EXCL | area_mode);
    if (config_id < 0) {
        log_console("Can't create config memory: %s", strerror(errno));
        exit(1);
    }
    void* area = shmat(config_id, nullptr, 0);
    if (area == (void*)-1) {
        log_console("Can't attach to config memory: %s", strerror(errno));
        exit(1);
    }
    config_memory = static_cast<sysconfig*>(area);
    init_config_defaults(network_reset);
    // A null pointer here means the status area was not attached beforehand, and the step is
    // skipped.
    if (status_memory)
        status_memory->reserved = 0;
}

void destroy_config_memory() { destroy_area(config_memory, config_id, true); }

void destroy_status_memory() { destroy_area(status_memory, status_id, false); }

void* attach_shared_area(int key_id, size_t size, shared_attach_failure* failure) {
    shared_attach_failure result = {ATTACH_OK, 0};
    void* area = nullptr;
    key_t key = ftok(VIGILD_KEY_PATH, key_id);
    if (key == -1) {
        result = {ATTACH_KEY, errno};
    } else {
        // Without IPC_CREAT a missing area is an error, and shmget also fails when the existing
        // segment is smaller than size.
        int id = shmget(key, size, 0);
        if (id < 0) {
            result = {ATTACH_ID, errno};
        } else {
            area = shmat(id, nullptr, 0);
            if (area == (void*)-1) {
                result = {ATTACH_ADDRESS, errno};
                // shmat reports failure as (void*)-1, which would pass a null test, so callers get
                // null instead.
                area = nullptr;
            }
        }
    }
    if (failure)
        *failure = result;
    return area;
}

namespace {

// Attaches one area for a client; the key line names the area, the other
// two lines are the same for both.
void* join_area(int key_id, size_t size, const char* key_line, void (*end_process)(int)) {
    shared_attach_failure failure;
    void* area = attach_shared_area(key_id, size, &failure);
    switch (failure.step) {
    case ATTACH_OK:
        return area;
    case ATTACH_KEY:
        log_console("%s", key_line);
        break;
    case ATTACH_ID:
        log_console("Can't create config memory %s", strerror(failure.error));
        break;
    case ATTACH_ADDRESS:
        log_console("Can't attach to config memory %s", strerror(failure.error));
        break;
    }
    // Should end_process return, null goes back to the join call, which stores it in the global
    // pointer.
    end_process(1);
    return nullptr;
}

}  // namespace

sysconfig* join_config_memory(void (*end_process)(int)) {
    config_memory = static_cast<sysconfig*>(
        join_area(SYSCONFIG_KEY_ID, sizeof(sysconfig), "Can't get config key", end_process));
    return config_memory;
}

sysstat* join_status_memory(void (*end_process)(int)) {
    status_memory = static_cast<sysstat*>(
        join_area(SYSSTAT_KEY_ID, sizeof(sysstat), "Can't get stat key", end_process));
    return status_memory;
}
