/*
 * Simulates the I/O board as one structure in a file that several processes map and share. Port
 * accesses go through sim_board_in and sim_board_out, which check the port, take the board's lock
 * and pass the access to the latches, the LCD and sensor models, or the timer and CMOS registers.
 * The sim_set functions and sim_press_keys change what later port reads return. The first process
 * to attach a new file sets the power-on state; later ones find the board as it was left. The lock
 * isn't recursive, so code that holds it must call only helpers that don't take it.
 */
#include "platform/rackio/sim_board.h"

#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "rack/rackio/rackio_backend.h"

using namespace rackio;

namespace {

constexpr uint32_t board_magic = 0x5241434Bu;   // "RACK"
// The magic word of a new file goes from 0 through this value to board_magic; only the process
// that makes the first step fills in the board.
constexpr uint32_t board_initialising = 1;
// A process that died holding the lock must not stop the others for good.
constexpr unsigned lock_spin_limit = 1u << 22;
constexpr uint8_t default_sensor_version = 14;

// Processes on one machine share this clock, so a release time stored by one can be compared by
// another, and setting the wall time doesn't move it.
uint64_t monotonic_ns() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

void lock(sim_board* board) {
    for (unsigned spins = 0; spins < lock_spin_limit; spins++) {
        uint32_t expected = 0;
        if (__atomic_compare_exchange_n(&board->lock, &expected, 1, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED))
            return;
        // Yields once in 256 attempts, which gives the holder a chance to run when both share a
        // processor.
        if ((spins & 0xFF) == 0xFF)
            sched_yield();
    }
    // Reached after 4194304 failed attempts: the lock is taken over, and the word is left at 1 for
    // the caller's normal unlock.
    __atomic_store_n(&board->lock, 1, __ATOMIC_SEQ_CST);
}

void unlock(sim_board* board) { __atomic_store_n(&board->lock, 0, __ATOMIC_RELEASE); }

// Ties the lock to a scope, so early returns such as those in sim_board_out and sim_set_input
// release it too.
struct board_lock {
    explicit board_lock(sim_board* b) : board(b) { lock(board); }
    ~board_lock() { unlock(board); }
    sim_board* board;
};

// Power-on state: outputs off, LCD blank in 8-bit mode, sensors at room values.
void power_on(sim_board* board) {
    // Clears all that follows the magic word, which must therefore stay the first member. The
    // magic itself has to keep board_initialising until the rest is filled in.
    memset(reinterpret_cast<uint8_t*>(board) + sizeof board->magic, 0, sizeof *board - sizeof board->magic);
    // The reset line is active low and starts high; otherwise the first LCD port write would be
    // counted in writes_while_reset_low.
    board->latch[port_lcd - port_base] = aux_voltage_reset;
    board->latch[port_sensor_link - port_base] = sensor_reset | sensor_select;
    sim_lcd_reset(&board->lcd);
    board->sensor.sync[0] = board->sensor.sync[1] = sensor_sync;
    board->sensor.version = default_sensor_version;
    const int16_t temperature[4] = {2000, 2000, 2000, 2000};
    const uint8_t humidity[4] = {40, 40, 40, 40};
    const uint8_t mains[3] = {207, 207, 207};
    sim_sensor_fill_block(&board->sensor, temperature, humidity, mains);
    board->cmos[cmos_status_b] = cmos_status_b_power_on;
}

// A file that already carries board_magic passes straight through and keeps its earlier state.
// While another process is still initialising, this one waits, but for a bounded number of turns.
void initialise_once(sim_board* board) {
    uint32_t expected = 0;
    if (__atomic_compare_exchange_n(&board->magic, &expected, board_initialising, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        power_on(board);
        // Stored last and with release order, so a process that sees board_magic also sees the
        // finished power-on state.
        __atomic_store_n(&board->magic, board_magic, __ATOMIC_RELEASE);
        return;
    }
    for (unsigned spins = 0; spins < lock_spin_limit && __atomic_load_n(&board->magic, __ATOMIC_ACQUIRE) != board_magic; spins++)
        sched_yield();
}

bool board_port(uint16_t port) { return port >= port_base && port < port_base + port_count; }
bool timer_port(uint16_t port) { return port >= port_timer_base && port < port_timer_base + port_timer_count; }
bool cmos_port(uint16_t port) { return port == port_cmos_index || port == port_cmos_data; }
bool valid_port(uint16_t port) { return board_port(port) || timer_port(port) || cmos_port(port); }

// The whole range must lie inside the one window; a range that starts in it and runs past its end
// is refused.
bool within(unsigned long from, unsigned long count, unsigned long base, unsigned long size) {
    return from >= base && from + count <= base + size;
}

// The total counts on past the log's size and its remainder picks the slot, so once the log is
// full the newest write replaces the oldest. The caller holds the lock.
void log_write(sim_board* board, uint16_t port, uint8_t value) {
    sim_port_write& logged = board->write_log[board->write_log_total % SIM_WRITE_LOG_SIZE];
    logged.port = port;
    logged.value = value;
    board->write_log_total++;
}

// The timer's writes are recorded; the CMOS data port reads and writes the
// register that the index port selects.
void timer_cmos_out(sim_board* board, uint16_t port, uint8_t value) {
    if (timer_port(port)) {
        board->timer_latch[port - port_timer_base] = value;
        board->timer_writes[port - port_timer_base]++;
    } else if (port == port_cmos_index) {
        // The mask keeps the index inside the CMOS array, which holds only while cmos_size is a
        // power of two.
        board->cmos_index = value & (cmos_size - 1);
    } else {
        board->cmos[board->cmos_index] = value;
    }
}

uint8_t timer_cmos_in(sim_board* board, uint16_t port) {
    if (timer_port(port))
        return board->timer_latch[port - port_timer_base];
    return port == port_cmos_data ? board->cmos[board->cmos_index] : board->cmos_index;
}

uint8_t input_port(sim_board* board, uint16_t port) {
    switch (port) {
    case port_keys: {
        // No one has to release a key: it counts as pressed until the clock reaches
        // keys_release_ns, and keys_pressed keeps its old value afterwards.
        uint8_t pressed = monotonic_ns() < board->keys_release_ns ? board->keys_pressed : 0;
        // Keys are active low, so a pressed key reads 0 and with none pressed all the bits of
        // key_mask read 1.
        uint8_t value = (uint8_t)(~pressed & key_mask);
        if (board->overload)
            value |= overload_line;
        // The sensor's data line shares this port and reads high when the controller is absent,
        // whatever data_out holds.
        if (board->sensor.data_out || board->sensor.absent)
            value |= sensor_data_in;
        return value;
    }
    case port_digital_inputs:
        return (uint8_t)~board->digital_active;
    case port_alert_inputs:
        // Alert bits are active high, ups bits active low in bits 4 and 5, and the top two bits
        // read 1. With alert_active 0x1 and ups_active 0x2 the result is 0x01 | 0x10 | 0xC0 =
        // 0xD1.
        return (uint8_t)((board->alert_active & 0x0F) | (~board->ups_active & 0x03) << 4 | 0xC0);
    default:
        return board->latch[port - port_base];
    }
}

sim_board* backend_board = nullptr;
const char* backend_path = nullptr;

// Attaches on first use and then keeps the mapping. A failed attach leaves the pointer null, so
// the next access tries again.
sim_board* attached_backend_board() {
    if (!backend_board && backend_path)
        backend_board = sim_board_attach(backend_path);
    return backend_board;
}

// Ignores the on/off argument. Attaching here makes a board file that can't be opened show up as a
// refused permission, before any port is read.
int sim_permit(unsigned long from, unsigned long count, int) {
    if (!within(from, count, port_base, port_count) && !within(from, count, port_timer_base, port_timer_count) &&
        !within(from, count, port_cmos_index, 2))
        return -1;
    return attached_backend_board() ? 0 : -1;
}

uint8_t sim_in(uint16_t port) {
    sim_board* board = attached_backend_board();
    return board ? sim_board_in(board, port) : 0xFF;
}

void sim_out(uint16_t port, uint8_t value) {
    if (sim_board* board = attached_backend_board())
        sim_board_out(board, port, value);
}

const rackio_backend simulated = {sim_permit, sim_in, sim_out, 1};

}  // namespace

sim_board* sim_board_attach(const char* path) {
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    struct stat status;
    // Only a file that is too short is extended, and the added bytes are zero, which gives a new
    // file the magic of 0 that initialise_once looks for.
    if (fstat(fd, &status) != 0 ||
        (status.st_size < (off_t)sizeof(sim_board) && ftruncate(fd, sizeof(sim_board)) != 0)) {
        close(fd);
        return nullptr;
    }
    void* map = mmap(nullptr, sizeof(sim_board), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (map == MAP_FAILED)
        return nullptr;
    sim_board* board = static_cast<sim_board*>(map);
    initialise_once(board);
    return board;
}

void sim_board_detach(sim_board* board) {
    if (board)
        munmap(board, sizeof *board);
}

uint8_t sim_board_in(sim_board* board, uint16_t port) {
    if (!valid_port(port))
        return 0xFF;
    board_lock held(board);
    return board_port(port) ? input_port(board, port) : timer_cmos_in(board, port);
}

void sim_board_out(sim_board* board, uint16_t port, uint8_t value) {
    if (!valid_port(port))
        return;
    board_lock held(board);
    log_write(board, port, value);
    if (!board_port(port)) {
        timer_cmos_out(board, port, value);
        return;
    }
    unsigned index = port - port_base;
    // Taken before the latch is overwritten, because the reset counters and the LCD and sensor
    // models need both the old and the new value.
    uint8_t old_value = board->latch[index];
    board->latch[index] = value;
    board->writes[index]++;
    if (port == port_lcd) {
        // The old value tells whether reset was low when this write came. Pulling the line low and
        // then raising it counts one reset, and the raising write counts as one made while low.
        if (!(old_value & aux_voltage_reset))
            board->writes_while_reset_low++;
        if ((old_value & aux_voltage_reset) && !(value & aux_voltage_reset))
            board->aux_voltage_resets++;
        sim_lcd_port_write(&board->lcd, old_value, value);
    } else if (port == port_sensor_link) {
        sim_sensor_port_write(&board->sensor, old_value, value);
    }
}

void sim_lcd_text(sim_board* board, char text[17]) {
    board_lock held(board);
    sim_lcd_visible(&board->lcd, text);
}

void sim_lcd_text_utf8(sim_board* board, char text[SIM_LCD_UTF8_SIZE]) {
    board_lock held(board);
    sim_lcd_visible_utf8(&board->lcd, text);
}

// Replaces a press that is still running, both its keys and its release time. Several key bits may
// be given at once.
void sim_press_keys(sim_board* board, uint8_t keys, unsigned hold_ms) {
    board_lock held(board);
    board->keys_pressed = keys & key_mask;
    board->keys_release_ns = monotonic_ns() + (uint64_t)hold_ms * 1000000u;
}

// Takes lines from 0: 0 to 7 digital, 8 to 11 alert, 12 and 13 ups; others are ignored. A set bit
// means active in all three groups, and input_port applies each port's polarity.
void sim_set_input(sim_board* board, unsigned line, int active) {
    board_lock held(board);
    uint8_t* group;
    unsigned bit;
    if (line < 8) {
        group = &board->digital_active;
        bit = line;
    } else if (line < 12) {
        group = &board->alert_active;
        bit = line - 8;
    } else if (line < 14) {
        group = &board->ups_active;
        bit = line - 12;
    } else {
        return;
    }
    *group = (uint8_t)(active ? *group | 1u << bit : *group & ~(1u << bit));
}

void sim_set_overload(sim_board* board, int active) {
    board_lock held(board);
    board->overload = active != 0;
}

void sim_set_sensors(sim_board* board, const int16_t temperature[4], const uint8_t humidity[4],
                     const uint8_t mains[3]) {
    board_lock held(board);
    sim_sensor_fill_block(&board->sensor, temperature, humidity, mains);
}

void sim_set_sensor_version(sim_board* board, uint8_t version) {
    board_lock held(board);
    board->sensor.version = version;
}

void sim_sensor_values(sim_board* board, int16_t temperature[4], uint8_t humidity[4], uint8_t mains[3]) {
    board_lock held(board);
    sim_sensor_decode_block(&board->sensor, temperature, humidity, mains);
}

void sim_set_sensor_sync(sim_board* board, uint8_t first, uint8_t second) {
    board_lock held(board);
    board->sensor.sync[0] = first;
    board->sensor.sync[1] = second;
}

void sim_set_sensor_checksum_error(sim_board* board, int on) {
    board_lock held(board);
    board->sensor.bad_checksum = on != 0;
}

void sim_set_sensor_absent(sim_board* board, int absent) {
    board_lock held(board);
    board->sensor.absent = absent != 0;
}

// Copies the logged writes oldest first; the array needs room for SIM_WRITE_LOG_SIZE entries.
// After SIM_WRITE_LOG_SIZE + 5 writes the copy starts at slot 5, the oldest one left.
unsigned sim_port_writes(sim_board* board, sim_port_write* writes) {
    board_lock held(board);
    uint32_t total = board->write_log_total;
    unsigned count = total < (uint32_t)SIM_WRITE_LOG_SIZE ? total : (unsigned)SIM_WRITE_LOG_SIZE;
    for (unsigned i = 0; i < count; i++)
        writes[i] = board->write_log[(total - count + i) % SIM_WRITE_LOG_SIZE];
    return count;
}

// Resetting the total is enough, since sim_port_writes derives from it which entries to report.
void sim_clear_port_writes(sim_board* board) {
    board_lock held(board);
    board->write_log_total = 0;
}

uint8_t sim_outputs(sim_board* board) {
    board_lock held(board);
    return board->latch[port_outputs - port_base];
}

// The copy's lock word reads as held, because it is copied under the lock. Pass parts of the copy
// to the model functions, not the copy itself to functions that lock a board.
void sim_snapshot(sim_board* board, sim_board* copy) {
    board_lock held(board);
    memcpy(copy, board, sizeof *copy);
}

// Opens nothing yet: it keeps its own copy of the path, and the first permit or port access
// attaches the board. Once attached, that board stays in use even if another path is given later.
const rackio_backend& rackio_sim_backend(const char* path) {
    backend_path = strdup(path);
    return simulated;
}
