// Start-up, the interactive and production loops, and the line editor.
#include "switchtest/Monitor.h"
#include "switchtest/BoardLayout.h"
#include "switchtest/Console.h"
#include "switchtest/Services.h"

char line[LINE_LENGTH + 1];
// Read position of the argument parsers within line; get_command sets it back to the start.
char* inptr;
uint8_t pbist_state;
uint8_t test_mode_place;
uint8_t* test_mode;
uint8_t output_mode_place;
uint8_t* output_mode;
uint8_t echo_mode;
uint16_t lap_num;
uint32_t baudrate;
uint32_t ram_top;
int loop_nr;
uint32_t addr_install_DTF;
const char pbist_id[50] = "\n\rQuonder for Kelto-RP";

namespace {

constexpr char BELL = 7;
constexpr char BACKSPACE = 8;
constexpr char DEL = 127;
constexpr char CR = 13;
constexpr char LF = 10;

// Answers of the CONTINUE service after the first.
constexpr uint32_t CONTINUE_STOP = 255;

uint8_t seq_arr_space[SEQ_SIZE];
uint8_t line_idx_space[SEQ_SIZE];
uint32_t trig_mask_space[BUILTIN_TEST_COUNT];

bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

int monitor_main()
{
    progstart();
    return 0;
}

void mpc860_init() {}

void progstart()
{
    mpc860_init();
    set_trig_level(0);
    set_trig_level(1);
    init_vars();
    send_id_string();
    pbist();
}

void init_vars()
{
    test_count = BUILTIN_TEST_COUNT;
    seq_arr = seq_arr_space;
    trig_mask = trig_mask_space;
    line_idx = line_idx_space;
    seq_arr[0] = 0;
    line_idx[0] = 0;
    for (unsigned i = 0; i < BUILTIN_TEST_COUNT; i++)
        trig_mask[i] = 0;
    test_tab = test_tab_space;
    test_mode = &test_mode_place;
    *test_mode = TRACE;
    output_mode = &output_mode_place;
    *output_mode = VERBOSE;
    echo_mode = 1;
    lap_num = 1;
    reset_err_msg_space();
    ram_top = RAM_TOP_DEFAULT;
}

void restore_builtin_tests()
{
    test_tab = test_tab_space;
    test_count = BUILTIN_TEST_COUNT;
    trig_mask = trig_mask_space;
}

void report_version() { pb_printf("%s;", pbist_id); }

void send_id_string()
{
    report_version();
    for (int pulse = 0; pulse < 2; pulse++) {
        set_trig_level(0);
        set_trig_level(1);
    }
    pb_printf("\n\r");
}

// A plug value of 0 selects the production loop and 1 the prompt; other values return at once. At
// the prompt a line is read, check_command picks the next state, and each action leads back to the
// prompt until EXIT.
void pbist()
{
    pbist_state = ST_PROMPT;
    uint32_t plug = pboot_tp();
    if (plug == 0) {
        production_loop();
        return;
    }
    if (plug != 1)
        return;
    while (pbist_state != ST_EXIT) {
        switch (pbist_state) {
        case ST_PROMPT:
            pb_putc('>');
            get_command();
            pbist_state = ST_CHECK;
            break;
        case ST_CHECK: pbist_state = check_command(line); break;
        case ST_RUN_TEST: {
            uint32_t nr;
            if (get_test_nr(&nr))
                run(2, nr);
            pbist_state = ST_PROMPT;
            break;
        }
        case ST_RUN_SEQ:
            run(3, 1);
            pbist_state = ST_PROMPT;
            break;
        case ST_COMMAND:
            perform_command();
            pbist_state = ST_PROMPT;
            break;
        default:
            pb_printf("Error in statemachine\n\r");
            pbist_state = ST_PROMPT;
            break;
        }
    }
}

// The first CONTINUE answer is the number of loops. With 3, three loops run and then the service
// is asked: nonzero ends the run, 0 carries on, asking again after each loop. A first answer of 0
// needs a second 0 to start at all.
void production_loop()
{
    uint32_t test_num = eboot_get_test();
    loop_nr = 0;
    uint32_t go_on = eboot_continue();
    pb_printf("Test number: %d\n\r", test_num);
    pb_printf("No of loops: %d\n\r", go_on);
    if (go_on == 0 && eboot_continue() != 0)
        return;
    for (;;) {
        if (eboot_continue() == CONTINUE_STOP)
            return;
        loop_nr += 1;
        eboot_add_loop(uint32_t(loop_nr));
        // Numbers below 100 are single tests; 100 and up are passed to run_test_flow.
        if (test_num < 100)
            run(2, test_num);
        else
            run_test_flow(test_num);
        // Without this test the unsigned counter would wrap from 0 to 0xFFFFFFFF, and the loop
        // would no longer ask whether to continue.
        if (go_on > 0)
            go_on -= 1;
        if (go_on == 0 && eboot_continue() != 0)
            return;
    }
}

char* get_command()
{
    get_line_from_port(line);
    inptr = line;
    return line;
}

void get_line_from_port(char* s)
{
    // n never exceeds LINE_LENGTH, so s needs LINE_LENGTH + 1 bytes to hold the final zero.
    unsigned n = 0;
    for (;;) {
        char c = char(pb_getc());
        // A zero byte counts as the end of the line; stored, it would cut the text short.
        if (c == 0)
            c = CR;
        if (c == BACKSPACE || c == DEL) {
            if (n == 0) {
                if (echo_mode)
                    pb_putc(BELL);
            } else {
                n--;
                if (echo_mode) {
                    pb_putc(BACKSPACE);
                    pb_putc(' ');
                    pb_putc(BACKSPACE);
                }
            }
        } else if (c == CR || c == LF) {
            if (echo_mode) {
                pb_putc(LF);
                pb_putc(CR);
            }
            s[n] = 0;
            return;
        } else if (n < LINE_LENGTH) {
            if (echo_mode)
                pb_putc(uint8_t(c));
            s[n++] = c;
        } else {
            // A full line drops further characters; the bell sounds even with echo off.
            pb_putc(BELL);
        }
    }
}

uint8_t check_command(char* command)
{
    // A # starts a comment. The scan covers LINE_LENGTH characters whatever the text length, so
    // command must have that much room.
    for (unsigned i = 0; i < LINE_LENGTH; i++)
        if (command[i] == '#')
            command[i] = 0;
    // 12,3 or 12 followed by a space runs a test, while 12AB is treated as a command.
    if (is_digit(command[0])) {
        const char* p = command;
        while (is_digit(*p))
            p++;
        return (*p == 0 || *p == ' ' || *p == ',') ? ST_RUN_TEST : ST_COMMAND;
    }
    // pb_strcmp returns the match length, so nonzero means equal; it skips leading spaces and
    // ignores letter case.
    if (pb_strcmp(command, "G"))
        return ST_RUN_SEQ;
    if (pb_strcmp(command, "EXIT"))
        return ST_EXIT;
    return ST_COMMAND;
}
