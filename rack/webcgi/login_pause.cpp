// The login pause table and its file.
#include "rack/webcgi/login_pause.h"

#include "rack/webcgi/request.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Slows down repeated login attempts from one address by means of a table shared between processes
// through a file. pause_login_attempt reserves a waiting turn in the table and then sleeps;
// record_refused_login counts a refusal, which lengthens later pauses. Both go through
// change_table_file, which reads, changes and writes back the table under an exclusive lock, while
// reserve_login_turn and note_refused_login work on a table in memory with the time given to them.
const char table_file_name[] = "webcgi-logins";

// The address's entry, or null; an entry whose last refusal is long past (or
// lies ahead, from a clock of an earlier boot) is forgotten first.
login_pause_entry* find_entry(login_pause_table* table, const char* address, int64_t now_ms)
{
    for (login_pause_entry& entry : table->entries) {
        // Compares as many characters as new_entry keeps, so an address cut to 47 characters still
        // finds its entry.
        if (entry.address[0] == 0 || strncmp(entry.address, address, LOGIN_ADDRESS_LEN) != 0)
            continue;
        int64_t quiet = now_ms - entry.last_refusal_ms;
        if (quiet < 0 || quiet > LOGIN_FORGET_MS) {
            entry = login_pause_entry{};
            return nullptr;
        }
        return &entry;
    }
    return nullptr;
}

// Takes the first free entry, or in a full table the one whose last refusal is oldest.
login_pause_entry* new_entry(login_pause_table* table, const char* address)
{
    login_pause_entry* room = &table->entries[0];
    for (login_pause_entry& entry : table->entries) {
        if (entry.address[0] == 0) {
            room = &entry;
            break;
        }
        if (entry.last_refusal_ms < room->last_refusal_ms)
            room = &entry;
    }
    *room = login_pause_entry{};
    snprintf(room->address, sizeof room->address, "%s", address);
    return room;
}

int64_t monotonic_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void sleep_ms(int64_t milliseconds)
{
    timespec pause{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    // A signal ends nanosleep early with the remaining time stored in pause, so the loop sleeps
    // just the rest.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Runs change on the table of the file under its lock; false when the file
// cannot be used (the session directory full or unwritable).
template <typename Change>
bool change_table_file(Change change)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", web_paths.session_dir, table_file_name);
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flock(fd, LOCK_EX) != 0) {
        close(fd);
        return false;
    }
    login_pause_table table{};
    // A new file is empty and gives a short read; the table then starts blank.
    if (pread(fd, &table, sizeof table, 0) != static_cast<ssize_t>(sizeof table))
        table = login_pause_table{};
    // The addresses are used as C strings, so each gets its terminator whatever the file held.
    for (login_pause_entry& entry : table.entries)
        entry.address[LOGIN_ADDRESS_LEN] = 0;
    change(&table);
    bool written = pwrite(fd, &table, sizeof table, 0) == static_cast<ssize_t>(sizeof table);
    // Closing the descriptor also releases the lock, hence only after the write.
    close(fd);
    return written;
}

} // namespace

int64_t reserve_login_turn(login_pause_table* table, const char* address, int64_t now_ms)
{
    login_pause_entry* entry = find_entry(table, address, now_ms);
    if (entry == nullptr || entry->refusals == 0)
        return 0;
    // Three refusals give 300 ms, thirty or more the full 3000 ms. The product is taken in 64 bits
    // because the count can reach UINT32_MAX.
    int64_t pause = static_cast<int64_t>(entry->refusals) * LOGIN_PAUSE_STEP_MS;
    if (pause > LOGIN_PAUSE_MAX_MS)
        pause = LOGIN_PAUSE_MAX_MS;
    // A turn beyond the queue's reach comes from no attempt of this boot.
    int64_t start = entry->next_slot_ms > now_ms && entry->next_slot_ms - now_ms <= LOGIN_QUEUE_MAX_MS
                        ? entry->next_slot_ms
                        : now_ms;
    // With a 3000 ms pause, three attempts at the same moment get 3000, 6000 and -1: the third
    // would wait 9000 ms. A turned-away attempt reserves nothing, so it does not lengthen the
    // queue.
    if (start + pause - now_ms > LOGIN_QUEUE_MAX_MS)
        return -1;
    entry->next_slot_ms = start + pause;
    return start + pause - now_ms;
}

void note_refused_login(login_pause_table* table, const char* address, int64_t now_ms)
{
    login_pause_entry* entry = find_entry(table, address, now_ms);
    if (entry == nullptr)
        entry = new_entry(table, address);
    // The count stays at its maximum, as wrapping to 0 would end the pauses.
    if (entry->refusals < UINT32_MAX)
        ++entry->refusals;
    entry->last_refusal_ms = now_ms;
}

bool pause_login_attempt(const char* address)
{
    int64_t wait = 0;
    // The clock is read under the lock, so time spent waiting for the lock is not missed. The
    // sleep follows after its release and does not hold up other processes.
    change_table_file([&](login_pause_table* table) { wait = reserve_login_turn(table, address, monotonic_ms()); });
    sleep_ms(wait < 0 ? int64_t{LOGIN_PAUSE_MAX_MS} : wait);
    return wait >= 0;
}

void record_refused_login(const char* address)
{
    change_table_file([&](login_pause_table* table) { note_refused_login(table, address, monotonic_ms()); });
}
