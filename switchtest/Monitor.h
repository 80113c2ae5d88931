// The monitor's settings, run state and functions.
#pragma once
#include <stdint.h>
#include "switchtest/ErrMsg.h"
#include "switchtest/TestTable.h"

// Declares the state and functions that the monitor's sources share. A command line is worked
// through with inptr as the common cursor: perform_command finds the keyword and moves inptr
// behind it, and the argument parsers hand back values through an out pointer. Commands store
// settings such as lap_num and *output_mode, and the displays read them back. The active tests are
// the pair test_tab and test_count, which belong together: IDTF gives loaded code access to both,
// and restore_builtin_tests makes the built-in pair active again.
constexpr unsigned LINE_LENGTH = 60;
constexpr unsigned BUILTIN_TEST_COUNT = 17;
constexpr unsigned SEQ_SIZE = 30;          // up to 29 test numbers and the closing 0
constexpr unsigned SEQ_MAX_TESTS = SEQ_SIZE - 1;

// The order must match str_com in commands.cpp, because perform_command uses an index there as the
// com value. EMPTY stays last: it is both the number of keywords, 21, and the result when nothing
// matches.
enum com {
    S = 0, M, VER, R, RB, RW, RL, W, WB, WW, WL, DL, L, T, IDTF, E, O, H, D, B, C, EMPTY
};

enum PbistState : uint8_t { ST_PROMPT = 0, ST_CHECK, ST_RUN_TEST, ST_RUN_SEQ, ST_COMMAND, ST_EXIT };

extern char line[LINE_LENGTH + 1];
extern char* inptr;
extern uint8_t pbist_state;
extern uint8_t test_mode_place;
extern uint8_t* test_mode;
extern uint8_t output_mode_place;
extern uint8_t* output_mode;
extern uint8_t echo_mode;
extern uint16_t lap_num;
extern uint32_t baudrate;
extern uint32_t ram_top;
extern int loop_nr;
extern uint32_t addr_install_DTF;
extern const char pbist_id[50];

extern FN_TEST* test_tab;
extern uint32_t test_count;
extern FN_TEST test_tab_space[BUILTIN_TEST_COUNT];
extern uint8_t* seq_arr;
extern uint8_t* line_idx;
extern char seq_line[LINE_LENGTH];
extern uint32_t* trig_mask;
extern ERR_MSG msg_space;
extern int subtest_number_run;
extern const char* txtptr;

// Start-up and the loops.
int monitor_main();
void progstart();
void mpc860_init();
void init_vars();
// The built-in table, its count and its trigger masks become active again.
void restore_builtin_tests();
void send_id_string();
void report_version();
void pbist();
void production_loop();

// Line input and parsing.
char* get_command();
void get_line_from_port(char* s);
uint8_t check_command(char* command);
void perform_command();
// Nonzero means that the texts match, the reverse of the C library's strcmp.
uint16_t pb_strcmp(const char* s1, const char* s2);
// Returns 0 when there is no usable number, which the commands answer with a parameter error.
int string2dec(uint32_t* hp);
int string2hex(uint32_t* hp);
int get_test_nr(uint32_t* nr);
void set_laps();

// Displays.
void print_loop_state();
void print_output_state();
void print_echo_state();
void print_test_state();
void report_setup();
void print_help();
void print_param_error();

// Runs, sequences and records.
void run(int type_run, uint32_t testnumber);
void run_test_flow(uint32_t flow);
void set_sequence();
void print_seq_state();
void reset_err_msg_space();
void clear_error_msg(ERR_MSG* msg);
void send_error(ERR_MSG* msg);
void report_test_result(ERR_MSG* msg);
void send_sub_test(uint32_t testnum);
void send_index_num(uint32_t index);
void send_IRQ_num(uint32_t int_num);
int get_hex_arg(uint32_t* value);
int wait_and_continue();
void install_dtf();

// Memory, bits and trigger.
void memory_read(int size);
void memory_write(int size);
int write_allowed(uint32_t addr, uint32_t length);
uint32_t read_bit_WORD(uint32_t addr, uint32_t pos);
void write_bit_WORD(uint32_t addr, uint32_t pos, uint32_t value);
uint32_t read_bit_BYTE(uint32_t addr, uint32_t pos);
void write_bit_BYTE(uint32_t addr, uint32_t pos, uint32_t value);
void set_trig_level(int state);
void trig_pulse(uint32_t type);
void set_trig();
int get_trig_type(uint16_t* hp);
void print_trig_state();

// S-record download.
void load_cmd(uint32_t offset_to_adr, uint32_t ram_max_size);
int skip_to_S();
uint8_t getspair(uint32_t addr, int insert, int print, int* master_abort);
void ReadSrecord(uint32_t addrsize, uint32_t length, uint32_t offset_to_addr, int* master_abort, uint32_t ram_max_size);
