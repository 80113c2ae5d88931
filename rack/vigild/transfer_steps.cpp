/*
 * Drives two TFTP transfers as state machines, a software update and a configuration get or put,
 * one step per call. start_transfers turns a requested state in the shared record into an open
 * socket and a first request; update_packet and config_packet then take one datagram each, and
 * transfer_timeouts repeats a request or gives up. The start path writes the records directly
 * because its caller holds the sysstat lock, while set_state_locked and transfer_abort take that
 * lock themselves. Both machines share one packet buffer, so a datagram must be used up before the
 * next receive or request.
 */
#include "rack/vigild/transfer_steps.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rack/lib/area_lock.h"
#include "rack/lib/config_defaults.h"
#include "rack/lib/config_file.h"
#include "rack/lib/console_log.h"
#include "rack/lib/network_log.h"
#include "rack/lib/rack_clock.h"
#include "rack/lib/shared_areas.h"
#include "rack/vigild/command_runner.h"
#include "rack/vigild/daemon_state.h"
#include "rack/vigild/lilo_config.h"
#include "rack/vigild/update_signature.h"
#include "rack/vigild/update_unpack.h"

// A socket of -1 means that the machine has none open; each path that closes one must restore that
// value, or a later close could hit a reused descriptor.
transfer_machine update_machine;
transfer_machine config_machine;

namespace {

constexpr int lock_attempts = 5;
// A load that failed leaves the code open; 0 shows as a generic error.
constexpr int32_t generic_error = 0;

// Holds incoming datagrams and outgoing requests alike. ACK and DATA packets are built in buffers
// of their own, so a block can be acknowledged while its bytes still wait here to be stored.
uint8_t packet[TFTP_PACKET_SIZE];
// The source port of the packet in `packet`.
in_port_t sender_port;

transfer_record& update_record() { return status_memory->update_transfer; }
transfer_record& config_record() { return status_memory->config_transfer; }

// TFTP words are big-endian: bytes 2 and 1 give 2 * 256 + 1 = 513.
uint16_t get16(const uint8_t* at) { return (uint16_t)(at[0] << 8 | at[1]); }

// Sets a record's state (and error) under the sysstat lock; unchanged when
// the lock cannot be had.
void set_state_locked(transfer_record& record, int32_t state, const int32_t* error = nullptr) {
    if (!lock_get(status_memory, lock_attempts))
        return;
    record.state = state;
    if (error)
        record.error = *error;
    lock_release(status_memory);
}

void close_socket(transfer_machine& machine) {
    if (machine.socket >= 0)
        tftp_close(machine.socket);
    machine.socket = -1;
}

void free_image(transfer_machine& machine) {
    free(machine.image);
    machine.image = nullptr;
    machine.image_size = 0;
}

// Ends an update that did not succeed: unpacker, staging and "/mnt".
void drop_update() {
    update_unpack(nullptr, 0, 0, nullptr, nullptr);
    update_stage_reset();
    // The unmount comes last, because a file still open below the mount point would make it fail
    // as busy.
    umount(UPDATE_ROOT);
}

// A download's temporary file is never left behind by a failed get.
void drop_config_tmp() {
    // The file is removed only while its stream is open; once the stream has been closed, callers
    // must remove the file themselves.
    if (config_tmp_stream) {
        gzclose(config_tmp_stream);
        config_tmp_stream = nullptr;
        remove_config_tmp();
    }
}

// Ends a configuration transfer that did not succeed.
void abort_config(int32_t error) {
    // The image and the temporary file are released whether or not the lock for the record was
    // had.
    transfer_abort(&config_machine.socket, &config_record(), error);
    free_image(config_machine);
    drop_config_tmp();
}

void begin(transfer_machine& machine, const transfer_record& record, uint32_t now) {
    machine.start_time = machine.last_activity = now;
    machine.server = sockaddr_in{};
    machine.server.sin_family = AF_INET;
    machine.server.sin_port = htons(TFTP_PORT);
    // The four address bytes are copied as they stand, so the record must hold them in network
    // order.
    memcpy(&machine.server.sin_addr, record.server, 4);
    // The request goes to port 69, but a TFTP server answers from a port of its own, so any source
    // port is accepted until take_port has fixed one.
    machine.server_port_known = false;
    machine.block_counter = 0;
    machine.resend_count = 0;
}

// Sends the request; on failure closes the socket and marks the record
// (the caller holds the sysstat lock). 0 or -1.
int send_request(transfer_machine& machine, transfer_record& record, int opcode) {
    // Opcode and mode are valid here, so this fails only when the name does not fit: with 516
    // bytes of buffer and 9 for the rest, 507 characters is the limit.
    if (tftp_request(machine.socket, &machine.server, packet, sizeof packet, record.file_name, opcode,
                     TFTP_MODE_OCTET) == 0)
        return 0;
    close_socket(machine);
    record.state = TRANSFER_FAILED;
    record.error = TRANSFER_ERROR_REQUEST;
    record.block_count = 0;
    return -1;
}

void start_update(uint32_t now) {
    transfer_record& record = update_record();
    close_socket(update_machine);
    // Without the maker's key nothing of an update may run: refuse before
    // the alternate root is touched.
    if (!update_key_installed()) {
        record.state = TRANSFER_FAILED;
        record.error = generic_error;
        return;
    }
    char mke2fs_name[] = "mke2fs";
    char* argv[] = {mke2fs_name, const_cast<char*>(alternate_root), nullptr};
    // A failed format or mount ends in a reboot, not in a failed record; sync first writes out
    // what the other file systems still hold in memory.
    if (run_command("/sbin/mke2fs", argv) != 0) {
        log_console("Can't format new boot device %s", alternate_root);
        rack_sleep(1);
        sync();
        system_reboot();
        return;
    }
    if (mount(alternate_root, UPDATE_ROOT, "ext2", 0, nullptr) != 0) {
        log_console("Giving up to mount alternate boot device (%s,%s)", alternate_root, strerror(errno));
        rack_sleep(1);
        sync();
        system_reboot();
        return;
    }
    // From here on the alternate root is mounted, so each failure exit has to unmount it.
    if (update_stage_open(UPDATE_ROOT) != 0) {
        umount(UPDATE_ROOT);
        record.state = TRANSFER_FAILED;
        record.error = generic_error;
        return;
    }
    update_machine.socket = tftp_open();
    if (update_machine.socket < 0) {
        drop_update();
        record.state = TRANSFER_FAILED;
        record.error = TRANSFER_ERROR_NO_SOCKET;
        return;
    }
    // The running state must be set before the request is sent, because send_request overwrites it
    // with the failed state when it cannot build the request.
    record.state = TRANSFER_GET_RUNNING;
    begin(update_machine, record, now);
    // send_request has already closed the socket and marked the record; only the staging and the
    // mount are left to undo.
    if (send_request(update_machine, record, TFTP_RRQ) != 0)
        drop_update();
}

void start_config(uint32_t now, bool put) {
    transfer_record& record = config_record();
    // Leftovers of an earlier transfer go first. A stream still open would otherwise be taken up
    // by config_data, which creates a file only when there is none.
    close_socket(config_machine);
    free_image(config_machine);
    drop_config_tmp();
    if (put) {
        // An upload is held in memory as a whole, so that config_ack can cut out any block by its
        // number.
        config_machine.image = load_config_image(&config_machine.image_size);
        if (!config_machine.image) {
            record.state = TRANSFER_FAILED;
            record.error = generic_error;
            return;
        }
    }
    config_machine.socket = tftp_open();
    if (config_machine.socket < 0) {
        free_image(config_machine);
        record.state = TRANSFER_FAILED;
        record.error = TRANSFER_ERROR_NO_SOCKET;
        return;
    }
    record.state = put ? TRANSFER_PUT_RUNNING : TRANSFER_GET_RUNNING;
    begin(config_machine, record, now);
    // A transfer ends with a block shorter than 512 bytes, hence the extra one: 1000 bytes make 2
    // blocks, and 1024 bytes make 3, the last one empty.
    config_machine.total_blocks = put ? (uint32_t)config_machine.image_size / TFTP_BLOCK_SIZE + 1 : 0;
    if (send_request(config_machine, record, put ? TFTP_WRQ : TFTP_RRQ) != 0)
        free_image(config_machine);
}

// Receives one datagram from the machine's server. Its length, 0 when it
// is to be ignored, -1 when the server's host refused (ECONNREFUSED).
int receive(transfer_machine& machine) {
    sockaddr_in sender{};
    socklen_t sender_length = sizeof sender;
    // A longer datagram is cut to the 516 bytes of the buffer and so counts as a full block. With
    // nothing waiting the call fails at once, and the step is ignored.
    ssize_t length = recvfrom(machine.socket, packet, sizeof packet, MSG_DONTWAIT,
                              reinterpret_cast<sockaddr*>(&sender), &sender_length);
    if (length < 0) {
        if (errno == ECONNREFUSED)
            return -1;
        // Other ICMP reports stay queued and keep the socket readable.
        char discard[256];
        recv(machine.socket, discard, sizeof discard, MSG_ERRQUEUE | MSG_DONTWAIT);
        return 0;
    }
    // Only the server's address may answer, and once its port is fixed, only that port.
    if (sender.sin_addr.s_addr != machine.server.sin_addr.s_addr)
        return 0;
    if (machine.server_port_known && sender.sin_port != machine.server.sin_port)
        return 0;
    // The callers read opcode and block number without a check of their own, so a shorter datagram
    // must stop here.
    if (length < TFTP_HEADER_SIZE)
        return 0;
    sender_port = sender.sin_port;
    return (int)length;
}

// Fixes the server's port at the first answer that counts.
void take_port(transfer_machine& machine) {
    // Must run before accept_block, whose ACK goes to the port stored here. Once a block is
    // counted the port no longer changes.
    if (machine.block_counter == 0) {
        machine.server.sin_port = sender_port;
        machine.server_port_known = true;
    }
}

// A DATA block: one that skips ahead is ignored; the next one and any
// repeated one are acknowledged; true for the next one, now counted.
bool accept_block(transfer_machine& machine, transfer_record& record, uint16_t block) {
    // With 4 blocks counted, block 5 is taken, block 6 is ignored, and block 4 is acknowledged
    // again but not stored twice, which helps a server that missed the first ACK.
    if (block > machine.block_counter + 1)
        return false;
    tftp_ack(machine.socket, &machine.server, block);
    if (block != machine.block_counter + 1)
        return false;
    machine.block_counter = block;
    record.block_count = block;
    return true;
}

void finish_update() {
    // The update counts as failed until staging, boot configuration and unmount have all
    // succeeded.
    int32_t result = TRANSFER_FAILED;
    const char* new_initrd = nullptr;
    // The order matters: update_stage_finish supplies the initrd name that write_lilo_config
    // needs, and both work on the root while it is mounted.
    if (update_stage_finish(UPDATE_ROOT, &new_initrd) == 0 &&
        write_lilo_config(UPDATE_ROOT, alternate_root, root_device, new_initrd, initrd_name, UPDATE_OLD_BOOT_DIR) >= 0)
        result = TRANSFER_DONE;
    update_unpack(nullptr, 0, 0, nullptr, nullptr);
    update_stage_reset();
    // A failed unmount also fails the update, since the new root was not cleanly detached.
    if (umount(UPDATE_ROOT) != 0)
        result = TRANSFER_FAILED;
    close_socket(update_machine);
    // The result is published last, so a reader that sees the done state knows the root is already
    // unmounted.
    set_state_locked(update_record(), result);
}

// The downloaded file goes through the reader before it replaces the
// stored configuration; an unfit one is removed and the transfer fails.
bool config_tmp_fit(transfer_record& record) {
    config_verdict verdict = check_config_file(CONFIG_TMP_FILE, config_memory->user_count);
    if (verdict == CONFIG_ACCEPTED)
        return true;
    char why[160];
    // The precision limits how much of the file name is read.
    snprintf(why, sizeof why, "Configuration %.*s refused: %s", TRANSFER_FILE_LEN, record.file_name,
             config_verdict_text(verdict));
    // The text is passed as an argument, not as the format, so a percent sign in the file name is
    // printed as it is.
    log_console("%s", why);
    log_message("%s", why);
    // The stream was closed before the check, so abort_config would not remove the file. All
    // cleanup is done here and the caller just returns.
    remove_config_tmp();
    abort_config(TRANSFER_ERROR_CONFIG_REFUSED);
    return false;
}

void finish_config_get() {
    transfer_record& record = config_record();
    close_socket(config_machine);
    // Closing writes out the last compressed data, so a failed close means an incomplete file that
    // must not be installed.
    bool written = close_config_tmp() == 0;
    if (written && !config_tmp_fit(record))
        return;
    if (!written || install_config_tmp() != 0) {
        log_console("error writing config");
        remove_config_tmp();
        abort_config(generic_error);
        return;
    }
    config_memory->aux.requested_id = 0;
    rack_sleep(2);
    // Defaults come before the read; the other way round they would cover the values just loaded.
    init_config_defaults(0);
    read_config(0);
    set_state_locked(record, TRANSFER_DONE);
    // The counter and the pending flag change together under the lock, or not at all; the transfer
    // is recorded as done either way.
    if (lock_get(config_memory, lock_attempts)) {
        config_memory->change_counter++;
        hup_pending = 1;
        lock_release(config_memory);
    }
}

void config_data(int length, uint32_t now) {
    transfer_record& record = config_record();
    if (record.state != TRANSFER_GET_RUNNING)
        return;
    uint16_t block = get16(packet + 2);
    if (config_machine.block_counter == 0) {
        take_port(config_machine);
        // The file is created at the first DATA packet, so a silent server leaves none. Until a
        // block is counted this can run again, and the stream test keeps it from creating a second
        // file.
        if (!config_tmp_stream && create_config_tmp() < 0) {
            abort_config(generic_error);
            return;
        }
    }
    if (!accept_block(config_machine, record, block))
        return;
    // With a limit of 500 blocks the largest file is 255999 bytes: one of 256000 fills all 500 and
    // needs an empty block 501 to end.
    if (config_machine.block_counter > CONFIG_BLOCKS_MAX) {
        abort_config(TRANSFER_ERROR_TOO_BIG);
        return;
    }
    int data_length = length - TFTP_HEADER_SIZE;
    // An empty last block must skip the write, because gzwrite returns 0 for no bytes and that
    // would pass for an error.
    if (data_length > 0 && gzwrite(config_tmp_stream, packet + TFTP_HEADER_SIZE, (unsigned)data_length) <= 0) {
        log_console("error writing config");
        abort_config(generic_error);
        return;
    }
    // Only a new block gets this far, so repeated ones do not keep a stalled transfer alive.
    config_machine.last_activity = now;
    if (length < TFTP_PACKET_SIZE)
        finish_config_get();
}

void config_ack(uint32_t now) {
    transfer_record& record = config_record();
    uint16_t block = get16(packet + 2);
    if (block == 0)
        take_port(config_machine);
    if (!lock_get(status_memory, lock_attempts))
        return;
    // The state is tested under the lock, and the image is present as long as a put is running.
    if (record.state == TRANSFER_PUT_RUNNING) {
        record.block_count = block;
        config_machine.last_activity = now;
        if (block == config_machine.total_blocks) {
            close_socket(config_machine);
            free_image(config_machine);
            record.state = TRANSFER_DONE;
        } else if (block < config_machine.total_blocks) {
            // ACK n asks for block n + 1, which starts at 512 * n. For 1000 bytes, ACK 0 sends
            // bytes 0 to 511, ACK 1 the other 488, and ACK 2 ends the put. Since n is below
            // total_blocks, the offset never passes the size and the subtraction cannot wrap.
            size_t offset = (size_t)TFTP_BLOCK_SIZE * block;
            size_t size = (size_t)config_machine.image_size;
            size_t piece = size > offset + TFTP_BLOCK_SIZE ? (size_t)TFTP_BLOCK_SIZE : size - offset;
            tftp_data(config_machine.socket, &config_machine.server, config_machine.image + offset, piece,
                      (uint16_t)(block + 1));
            // From ACK 0 on this is above 0, which stops transfer_timeouts from sending the write
            // request again.
            config_machine.block_counter = block + 1u;
        }
    }
    lock_release(status_memory);
}

}  // namespace

void start_transfers(uint32_t now) {
    if (update_record().state == TRANSFER_GET_REQUESTED)
        start_update(now);
    // Put and get share one record and one machine, so at most one of them starts in a pass.
    if (config_record().state == TRANSFER_PUT_REQUESTED)
        start_config(now, true);
    else if (config_record().state == TRANSFER_GET_REQUESTED)
        start_config(now, false);
}

void update_packet(uint32_t now) {
    transfer_record& record = update_record();
    int length = receive(update_machine);
    if (length < 0) {
        transfer_abort(&update_machine.socket, &record, TRANSFER_ERROR_REFUSED);
        drop_update();
        return;
    }
    if (length == 0)
        return;
    uint16_t opcode = get16(packet), block = get16(packet + 2);
    if (opcode == TFTP_ERROR) {
        close_socket(update_machine);
        drop_update();
        // In an ERROR packet the second word is the server's error code, not a block number; it
        // goes into the record unchanged.
        int32_t code = block;
        set_state_locked(record, TRANSFER_FAILED, &code);
        return;
    }
    if (opcode != TFTP_DATA)
        return;
    take_port(update_machine);
    if (!accept_block(update_machine, record, block))
        return;
    if (update_stage_block(packet + TFTP_HEADER_SIZE, (size_t)(length - TFTP_HEADER_SIZE), block) != 0) {
        drop_update();
        update_fail(update_machine.socket);
        // update_fail closed the descriptor but got only a copy of it, so the machine's own is
        // cleared here.
        update_machine.socket = -1;
        return;
    }
    update_machine.last_activity = now;
    if (length < TFTP_PACKET_SIZE)
        finish_update();
}

void config_packet(uint32_t now) {
    int length = receive(config_machine);
    if (length < 0) {
        abort_config(TRANSFER_ERROR_REFUSED);
        return;
    }
    if (length == 0)
        return;
    uint16_t opcode = get16(packet);
    if (opcode == TFTP_ERROR) {
        // The server's own error code ends a get or a put alike and becomes the record's error.
        abort_config(get16(packet + 2));
    } else if (opcode == TFTP_DATA) {
        config_data(length, now);
    } else if (opcode == TFTP_ACK) {
        config_ack(now);
    }
}

void transfer_timeouts(uint32_t now) {
    transfer_record& update = update_record();
    // The unsigned difference stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 is 32
    // seconds, which is over the limit of 30.
    if (update.state == TRANSFER_GET_RUNNING && now - update_machine.last_activity > TRANSFER_IDLE_LIMIT) {
        if (update_machine.block_counter == 0) {
            log_message("We're still on block 0");
            // With a pass each second, a silent server gets the request at 0, 31, 62 and 93
            // seconds, and the update is given up at 124.
            if (update_machine.resend_count < TRANSFER_RESENDS) {
                update_machine.resend_count++;
                // send_request writes the record and needs the lock held. Without it this try is
                // skipped, yet it still counts and the idle time starts again.
                if (lock_get(status_memory, lock_attempts)) {
                    if (send_request(update_machine, update, TFTP_RRQ) != 0)
                        drop_update();
                    lock_release(status_memory);
                }
                update_machine.last_activity = now;
            } else {
                transfer_abort(&update_machine.socket, &update, TRANSFER_ERROR_TIMEOUT);
                update_machine.last_activity = now;
                drop_update();
            }
        } else {
            // Once a block has arrived the request is not repeated, and silence ends the update.
            transfer_abort(&update_machine.socket, &update, TRANSFER_ERROR_TIMEOUT);
            update_machine.last_activity = now;
            drop_update();
        }
    }
    // The state is read again, so an update just marked failed for idleness is not aborted twice.
    if (update.state == TRANSFER_GET_RUNNING && now - update_machine.start_time > TRANSFER_TOTAL_LIMIT) {
        transfer_abort(&update_machine.socket, &update, TRANSFER_ERROR_TIMEOUT);
        // If the lock was not had, the state still says running; the new start time keeps the
        // abort from repeating on each pass.
        update_machine.start_time = now;
        drop_update();
    }

    transfer_record& config = config_record();
    bool running = config.state == TRANSFER_GET_RUNNING || config.state == TRANSFER_PUT_RUNNING;
    if (running && now - config_machine.last_activity > TRANSFER_IDLE_LIMIT) {
        if (config_machine.block_counter == 0 && config_machine.resend_count < TRANSFER_RESENDS) {
            config_machine.resend_count++;
            if (lock_get(status_memory, lock_attempts)) {
                bool put = config.state == TRANSFER_PUT_RUNNING;
                // A put repeats its write request, a get its read request. Freeing the image does
                // nothing for a get, which has none.
                if (send_request(config_machine, config, put ? TFTP_WRQ : TFTP_RRQ) != 0)
                    free_image(config_machine);
                lock_release(status_memory);
            }
            config_machine.last_activity = now;
        } else {
            // Reached when blocks have already moved or when the resends are used up.
            abort_config(TRANSFER_ERROR_TIMEOUT);
            config_machine.last_activity = now;
        }
    }
    // Worked out afresh, because abort_config may just have changed the state.
    running = config.state == TRANSFER_GET_RUNNING || config.state == TRANSFER_PUT_RUNNING;
    if (running && now - config_machine.start_time > TRANSFER_TOTAL_LIMIT) {
        abort_config(TRANSFER_ERROR_TIMEOUT);
        config_machine.last_activity = now;
    }
}
