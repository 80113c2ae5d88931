/*
 * Serves the two TFTP screens with one set of handlers, whose differences lie in two constant
 * transfer_screen tables. A key enters through tftp_states, and screen_of picks the table from
 * session.state, so the state must match what was drawn last. Prompts put a file name or a server
 * into that screen's record in sysstat, and an action key puts a request code there and signals
 * the daemon. Writes to the record happen under the sysstat lock, while drawing reads it without
 * one. After a request, session.live keeps the screen redrawing until the record is found at rest.
 */
#include "rack/console/tftp_menus.h"

#include <signal.h>
#include <string.h>

#include "rack/console/address_entry.h"
#include "rack/console/menu_frame.h"
#include "rack/console/prompt.h"
#include "rack/console/screen.h"
#include "rack/console/system_menu.h"
#include "rack/lib/area_lock.h"
#include "rack/lib/console_log.h"
#include "rack/lib/vigild_signal.h"

namespace {

// A user's request or entry tries longer for the lock than the redraw does, because a missed live
// check is simply repeated at the next redraw.
constexpr int request_attempts = 5;
constexpr int live_check_attempts = 2;
constexpr unsigned message_pause_ms = 1000;

// Size of the status text tables, which are indexed by transfer state. This holds as long as
// TRANSFER_PUT_RUNNING is the highest state; one added above it would fall out of range in
// print_status and show the internal error text.
constexpr int transfer_states = TRANSFER_PUT_RUNNING + 1;

// What differs between the update and the configuration screen.
struct transfer_screen {
    // The four states that belong to one screen. Handlers assign them to session.state, and
    // screen_of maps them back to the table.
    int screen_state;
    int file_state;
    int server_state;
    int help_state;
    // A pointer to member, applied as status->*screen.record, so that the same code reaches either
    // record of the shared area.
    transfer_record sysstat::*record;
    void (*show_help)();
    const char* file_prompt;
    const char* title;
    const char* status_label;
    const char* status_texts[transfer_states];   // by transfer state; null: not shown on this screen
    // Printed in place of a status when the state is out of range or its text is null.
    const char* internal_error;
    const char* actions;
};

// Draws only. transfer_screen_key sets the help state after calling this through show_help, and
// Ctrl-L within the help calls it again.
void show_update_help() {
    screen_begin("Update via TFTP");
    print_out("\r\n\r\n"
              " The unit holds two software images: the current one and an alternate\r\n"
              " one, which can be booted after an update.\r\n\r\n"
              " Place the update image on a TFTP server and enter its name with the path\r\n"
              " relative to the server's exported TFTP directory, and the server's address.\r\n\r\n"
              " [U] starts the update while the system keeps running. Reboot the unit\r\n"
              " to make the new software take effect.\r\n");
    footer_quit();
}

void show_config_help() {
    screen_begin("Configuration via TFTP Help");
    print_out("\r\n\r\n"
              " The configuration can be saved to or loaded from a TFTP server.\r\n\r\n"
              " Saving needs a file of that name to exist already on the server, as a\r\n"
              " protection against uncontrolled uploads.\r\n\r\n"
              " The unit is reconfigured as soon as a load ends with the success status.\r\n");
    footer_quit();
}

// The status texts stand in the order of the transfer states, 0 to 6. The two put states are null
// because this screen offers no save, so a record in one of them shows the internal error.
const transfer_screen update_screen = {
    STATE_TFTP_UPDATE, STATE_UPDATE_FILE_NAME, STATE_UPDATE_SERVER, STATE_UPDATE_HELP, &sysstat::update_transfer,
    show_update_help, "\r\n Enter Filename : ", "Update via TFTP", "\r\n Status          : ",
    {"no update running\r\n", "TFTP update requested\r\n", "TFTP update in progress (%d KBytes)\r\n",
     "Last TFTP failed: %s\r\n", "Last TFTP update did succeed\r\n", nullptr, nullptr},
    "Internal error\r\n",
    "\r\n WARNING: Starting an update will always destroy your old version\r\n"
    "\r\n\n [U] Update System\r\n\n"};
// All seven states have a text here, since this screen can both load (get) and save (put). The
// texts of the failed and the running states are printf formats and must keep the one %s or %d
// that matches the argument print_status passes.
const transfer_screen config_screen = {
    STATE_TFTP_CONFIG, STATE_CONFIG_FILE_NAME, STATE_CONFIG_SERVER, STATE_CONFIG_HELP, &sysstat::config_transfer,
    show_config_help, "\r\n Enter Filename: ", "Configuration via TFTP", "\r\n\n Status : ",
    {" no TFTP-Transfer running\r\n", " TFTP get requested\r\n", " TFTP get in progress (%d)\r\n",
     " Last TFTP transfer failed: %s\r\n", " Last TFTP transfer did succeed\r\n", " TFTP write requested\r\n",
     " TFTP write in progress (%d)\r\n"},
    " Internal error\r\n",
    "\r\n\n\n [S] Save config\r\n"
    " [L] Load config\r\n\n"};

// The status line's text; a running transfer shows its KBytes, a failed one its error.
void print_status(const transfer_screen& screen, const transfer_record& record) {
    // The state is read from the shared area, so its range is checked before it indexes the table.
    const char* text = record.state >= 0 && record.state < transfer_states ? screen.status_texts[record.state]
                                                                           : nullptr;
    // The null check comes first because some of the texts below serve as formats. A TFTP block is
    // normally 512 bytes, so half the block count gives KBytes: 301 blocks are shown as 150.
    if (!text)
        print_out("%s", screen.internal_error);
    else if (record.state == TRANSFER_FAILED)
        print_out(text, transfer_error_text(record.error));
    else if (record.state == TRANSFER_GET_RUNNING || record.state == TRANSFER_PUT_RUNNING)
        print_out(text, record.block_count / 2);
    else
        print_out("%s", text);
}

// Takes no lock, so it can also be called right after lock_get has failed. The record may change
// while it is being printed; the next drawing shows the newer values.
void show_transfer_screen(const console_session& session, const transfer_screen& screen) {
    const transfer_record& record = session.status->*screen.record;
    screen_begin(screen.title);
    print_out("\r\n\r\n");
    // The precision ends the output at TRANSFER_FILE_LEN, so a name that fills the field needs no
    // closing NUL.
    print_out(" [F] Filename    : %.*s\r\n", TRANSFER_FILE_LEN, record.file_name);
    print_out(" [T] TFTP-Server : %u.%u.%u.%u\r\n", record.server[0], record.server[1], record.server[2],
              record.server[3]);
    print_out("%s", screen.status_label);
    print_status(screen, record);
    print_out("%s", screen.actions);
    footer_help_quit();
}

// A state not listed here yields the update screen, so a new configuration state must be added or
// its keys would act on the update record. The result is a reference to one of two constants,
// which lets callers tell the screens apart by address.
const transfer_screen& screen_of(int state) {
    switch (state) {
    case STATE_TFTP_CONFIG:
    case STATE_CONFIG_FILE_NAME:
    case STATE_CONFIG_SERVER:
    case STATE_CONFIG_HELP:
        return config_screen;
    }
    return update_screen;
}

// Leaves a prompt or the help. Putting the state back makes the next key a menu key again.
void back_to_screen(console_session& session, const transfer_screen& screen) {
    show_transfer_screen(session, screen);
    session.state = screen.screen_state;
}

// The requested states count as busy, so a second request cannot overwrite one that is still
// waiting for the daemon, and the periodic redraw goes on through them.
bool transfer_idle(int32_t state) {
    return state == TRANSFER_IDLE || state == TRANSFER_FAILED || state == TRANSFER_DONE;
}

struct request_texts {
    const char* lock_busy;
    const char* already_running;
};

const request_texts update_request = {"\r\n Can't start update. Someone else is editing\r\n",
                                      "\r\n Can't start update. Another update is already running\r\n"};
const request_texts load_request = {"\r\n Can't start read. Someone else is editing\r\n",
                                    "\r\n Can't start load. Another update is already running\r\n"};
const request_texts save_request = {"\r\n Can't write config. Someone else is editing\r\n",
                                    "\r\n Can't start load. Another update is already running\r\n"};

// Starts a transfer from states 0, 3 and 4 only, under the sysstat lock.
void request_transfer(console_session& session, const transfer_screen& screen, int32_t code,
                      const request_texts& texts) {
    sysstat* status = session.status;
    // Without the lock nothing has been changed yet. The pause leaves the message readable before
    // the screen is drawn again.
    if (!lock_get(status, request_attempts)) {
        print_out("%s", texts.lock_busy);
        console_pause(message_pause_ms);
        show_transfer_screen(session, screen);
        return;
    }
    transfer_record& record = status->*screen.record;
    // The state is tested and set within one hold of the lock; otherwise two consoles could both
    // find the record idle and both start a transfer.
    if (transfer_idle(record.state)) {
        record.state = code;
        session.live = 1;
        // The request code is stored before the signal goes out, so the daemon finds it when it
        // reacts.
        if (signal_vigild(status->daemon_pid, SIGHUP) != 0) {
            print_out("\r\n Can't signal vigild");
            // This path returns early and must release the lock itself, before the session ends.
            lock_release(status);
            end_session(session, 1);
            return;
        }
    } else {
        print_out("%s", texts.already_running);
    }
    // Released ahead of the pause, so other users of the lock do not wait out the second the
    // message stands.
    lock_release(status);
    console_pause(message_pause_ms);
    show_transfer_screen(session, screen);
}

// When the lock stays busy the old name is kept, and the redraw in transfer_prompt_key shows it
// again.
void store_file_name(console_session& session, const transfer_screen& screen) {
    sysstat* status = session.status;
    if (!lock_get(status, request_attempts)) {
        print_out("\r\n Can't save tftp-path. Someone else is editing\r\n");
        console_pause(message_pause_ms);
        return;
    }
    transfer_record& record = status->*screen.record;
    copy_prompt(record.file_name, TRANSFER_FILE_LEN, session.prompt);
    lock_release(status);
}

// Parses into a local buffer before taking the lock, so a malformed entry leaves the stored
// address as it was and holds nobody up.
void store_server(console_session& session, const transfer_screen& screen) {
    uint8_t address[4];
    if (!parse_address_entry(session.prompt, address)) {
        print_out("\r\n Invalid destination %s\r\n", session.prompt);
        console_pause(message_pause_ms);
        return;
    }
    sysstat* status = session.status;
    if (!lock_get(status, request_attempts)) {
        print_out("\r\n Can't save TFTP-Server. Someone else is editing\r\n");
        console_pause(message_pause_ms);
        return;
    }
    memcpy((status->*screen.record).server, address, sizeof address);
    lock_release(status);
}

void transfer_screen_key(console_session& session, uint8_t key) {
    const transfer_screen& screen = screen_of(session.state);
    bool update = &screen == &update_screen;
    switch (menu_key(key)) {
    case KEY_CTRL_L:
        show_transfer_screen(session, screen);
        return;
    case '?':
        screen.show_help();
        session.state = screen.help_state;
        return;
    case 'q':
        show_system_menu(session);
        session.state = STATE_SYSTEM_MENU;
        return;
    }
    // Redraw, help and quit are open to every session. The keys below edit the record or start a
    // transfer and need the write right.
    if (!session.write_right)
        return;
    switch (menu_key(key)) {
    case 'f':
        print_out("%s", screen.file_prompt);
        // From here on keys go to transfer_prompt_key, which tells the two prompts apart by the
        // state set next.
        prompt_begin(session, PROMPT_FILE_NAME);
        session.state = screen.file_state;
        return;
    case 't':
        print_out("\r\n Enter TFTP-Server : ");
        prompt_begin(session, PROMPT_ADDRESS);
        session.state = screen.server_state;
        return;
    // Action letters are tied to their screen: U does nothing on the configuration screen, L and S
    // do nothing on the update screen. Update and load send the same get code, but into different
    // records.
    case 'u':
        if (update)
            request_transfer(session, screen, TRANSFER_GET_REQUESTED, update_request);
        return;
    case 'l':
        if (!update)
            request_transfer(session, screen, TRANSFER_GET_REQUESTED, load_request);
        return;
    case 's':
        if (!update)
            request_transfer(session, screen, TRANSFER_PUT_REQUESTED, save_request);
        return;
    }
}

// PROMPT_MORE keeps the prompt open and PROMPT_DONE stores the entry. Any other result drops the
// entry and returns to the screen with the record unchanged.
void transfer_prompt_key(console_session& session, uint8_t key) {
    const transfer_screen& screen = screen_of(session.state);
    prompt_result result = prompt_key(session, key);
    if (result == PROMPT_MORE)
        return;
    if (result == PROMPT_DONE) {
        if (session.state == screen.file_state)
            store_file_name(session, screen);
        else
            store_server(session, screen);
    }
    back_to_screen(session, screen);
}

// Compares the raw key rather than the result of menu_key, so a capital Q is accepted in the
// configuration help alone.
void transfer_help_key(console_session& session, uint8_t key) {
    const transfer_screen& screen = screen_of(session.state);
    if (key == KEY_CTRL_L)
        screen.show_help();
    else if (key == 'q' || (key == 'Q' && &screen == &config_screen))
        back_to_screen(session, screen);
}

// The screen in full each second; the live flag drops once nothing runs.
void redraw_transfer_screen(console_session& session) {
    const transfer_screen& screen = screen_of(session.state);
    show_transfer_screen(session, screen);
    // If the lock is busy the flag stays set, and the next redraw checks again.
    if (lock_get(session.status, live_check_attempts)) {
        if (transfer_idle((session.status->*screen.record).state))
            session.live = 0;
        lock_release(session.status);
    }
}

// Prompts and help have no redraw function, so no refresh from here draws over text being typed or
// read.
const menu_state_entry tftp_states[] = {
    {STATE_TFTP_UPDATE, transfer_screen_key, redraw_transfer_screen},
    {STATE_UPDATE_FILE_NAME, transfer_prompt_key, nullptr},
    {STATE_UPDATE_SERVER, transfer_prompt_key, nullptr},
    {STATE_UPDATE_HELP, transfer_help_key, nullptr},
    {STATE_TFTP_CONFIG, transfer_screen_key, redraw_transfer_screen},
    {STATE_CONFIG_FILE_NAME, transfer_prompt_key, nullptr},
    {STATE_CONFIG_SERVER, transfer_prompt_key, nullptr},
    {STATE_CONFIG_HELP, transfer_help_key, nullptr},
};

}  // namespace

// The 8 must follow the number of rows in tftp_states. Without extern, a const at namespace scope
// would have internal linkage by default.
extern const menu_family tftp_menu_family = {tftp_states, 8, 0, nullptr};

// The plain numbers are error codes of the TFTP protocol; the named ones are the program's own. A
// code without a case gets the generic text, so the result is never null and can go straight to a
// %s.
const char* transfer_error_text(int error) {
    switch (error) {
    case 1:
        return "file not found";
    case 2:
        return "access denied";
    case 3:
        return "remote disk full";
    case 6:
        return "file exists";
    case 7:
        return "no such user";
    case TRANSFER_ERROR_NO_SOCKET:
        return "unable to obtain network socket";
    case TRANSFER_ERROR_REQUEST:
        return "can't open network connection";
    case TRANSFER_ERROR_TIMEOUT:
        return "timeout";
    case TRANSFER_ERROR_REFUSED:
        return "remote host refused connection";
    case TRANSFER_ERROR_TOO_BIG:
        return "file was too big";
    case TRANSFER_ERROR_CONFIG_REFUSED:
        return "configuration refused";
    }
    return "generic error";
}

// Draws only: the session is const here, so the caller has to set STATE_TFTP_UPDATE for the next
// key to be read correctly.
void show_tftp_update(const console_session& session) { show_transfer_screen(session, update_screen); }

void show_tftp_config(const console_session& session) { show_transfer_screen(session, config_screen); }
