// Test runs with laps, sequences, production flows, result records and the
// progress announcements.
#include "switchtest/Monitor.h"
#include "switchtest/Console.h"
#include "switchtest/Services.h"

// Runs the numbered tests singly, as a stored sequence or as a fixed flow, and prints their
// results. set_sequence parses the command line into seq_arr, line_idx and seq_line, which run and
// print_seq_state read back. For each test, run_one clears the shared msg_space, points txtptr at
// the argument text and calls the table entry with the record. Test numbers count from 1, while
// test_tab is indexed from 0. Texts have a long and a compact form chosen by the output mode.
FN_TEST* test_tab;
uint32_t test_count;
// Test numbers ended by 0; the arguments of entry i start at seq_line + line_idx[i].
uint8_t* seq_arr;
uint8_t* line_idx;
char seq_line[LINE_LENGTH];
uint32_t* trig_mask;
ERR_MSG msg_space;
int subtest_number_run;
const char* txtptr;

namespace {

struct Flow {
    uint32_t number;
    uint8_t tests[12]; // ended by 0
};

// Flow 102 fills 11 of the 12 slots, which leaves just the one 0 that run_test_flow stops at.
const Flow flows[] = {
    {101, {1, 2, 3, 4, 5, 6, 7, 8}},
    {102, {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12}},
    {103, {6, 10, 11, 12}},
    {104, {1, 4, 5, 6, 7, 8, 10, 11, 12}},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
// Needs a character that passed is_hex_digit; 'B' | 0x20 is 'b', which gives 11.
uint32_t hex_digit(char c) { return is_digit(c) ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10); }

bool verbose() { return *output_mode != TERMINAL && *output_mode != ATE; }

// One test of a run: announce, run, report. Returns true for a GO_NOGO stop.
bool run_one(uint32_t t, const char* args, bool reporting)
{
    // A RAM test may have put the shorter built-in table back during the run.
    if (t < 1 || t > test_count) {
        print_param_error();
        return false;
    }
    if (reporting)
        send_sub_test(t - 1);
    subtest_number_run = int(t - 1);
    reset_err_msg_space();
    // Set anew for each call, because get_hex_arg moves txtptr along the text.
    txtptr = args;
    test_tab[t - 1].test_func(&msg_space);
    if (reporting)
        report_test_result(&msg_space);
    return *test_mode == GO_NOGO && msg_space.error_code != 0;
}

} // namespace

// Type 2 runs testnumber with the arguments at inptr; other types run the stored sequence, each
// entry with its own saved arguments.
void run(int type_run, uint32_t testnumber)
{
    // Lap count 0 becomes -1, which is never counted down and so repeats without end; 3 counts 3,
    // 2, 1 and stops at 0.
    int loop = lap_num > 0 ? int(lap_num) : -1;
    uint32_t count = 0;
    if (type_run == 2) {
        if (testnumber < 1 || testnumber > test_count) {
            print_param_error();
            return;
        }
        count = 1;
    } else {
        // Installed code may have shortened the table since the sequence was set.
        for (; count < SEQ_MAX_TESTS && seq_arr[count] != 0; count++)
            if (seq_arr[count] > test_count) {
                print_param_error();
                return;
            }
    }
    // Subtest and result lines appear for exactly one lap; longer runs print just the banner.
    bool reporting = loop == 1;
    if (!reporting) {
        if (lap_num == 0)
            pb_printf("Looping forever...\n\r");
        else
            pb_printf("Looping %u times...\n\r", uint32_t(lap_num));
    }
    const char* single_args = inptr;
    set_trig_level(0);
    // An empty sequence has count 0, so the body does nothing and the condition ends the loop even
    // when looping forever.
    do {
        for (uint32_t i = 0; i < count; i++) {
            uint32_t t = type_run == 2 ? testnumber : seq_arr[i];
            const char* args = type_run == 2 ? single_args : seq_line + line_idx[i];
            if (run_one(t, args, reporting))
                return;
        }
        if (loop != -1)
            loop--;
    } while (count > 0 && (loop > 0 || loop == -1));
    set_trig_level(1);
    if (!reporting)
        pb_printf("\n\r");
}

// Each test goes through run with the full lap count, so with two laps flow 103 runs 6, 6, 10, 10
// and so on. An unknown flow number does nothing.
void run_test_flow(uint32_t flow)
{
    for (const Flow& f : flows) {
        if (f.number != flow)
            continue;
        for (const uint8_t* t = f.tests; *t; t++)
            run(2, *t);
    }
}

// Entries are separated by blanks: one or two digits, then optionally a comma and arguments. For "
// 3,1F 12" the numbers are 3 and 12 and the offsets 2 and 8, the first at ",1F" and the second at
// an ending 0, meaning no arguments.
void set_sequence()
{
    // Parse into a copy; the stored sequence changes only when its first
    // number is good.
    char new_line[LINE_LENGTH];
    uint8_t new_seq[SEQ_SIZE];
    uint8_t new_idx[SEQ_SIZE];
    bool ended = false;
    for (unsigned k = 0; k < LINE_LENGTH; k++) {
        // Nothing is read past the end of the input, and the tail is zeroed because the parser
        // would take leftover text there for more entries.
        if (!ended && inptr[k] == 0)
            ended = true;
        char c = ended ? 0 : inptr[k];
        new_line[k] = c == ' ' ? 0 : c;
    }
    new_line[LINE_LENGTH - 1] = 0;

    unsigned pos = 1;
    unsigned idx = 0;
    bool error = false;
    new_seq[0] = 0;
    for (;;) {
        while (pos < LINE_LENGTH && new_line[pos] == 0)
            pos++;
        if (pos >= LINE_LENGTH)
            break;
        if (idx == SEQ_MAX_TESTS || !is_digit(new_line[pos])) {
            error = true;
            break;
        }
        uint32_t num = uint32_t(new_line[pos++] - '0');
        // At most two digits are taken; the third digit of "123" then fails the separator check
        // below.
        if (is_digit(new_line[pos]))
            num = num * 10 + uint32_t(new_line[pos++] - '0');
        if ((new_line[pos] != 0 && new_line[pos] != ',') || num > test_count) {
            error = true;
            break;
        }
        new_seq[idx] = uint8_t(num);
        new_idx[idx] = uint8_t(pos);
        if (num == 0)
            break;
        while (pos < LINE_LENGTH && new_line[pos] != 0)
            pos++;
        // The list is ended after each good entry, so a later error leaves a usable list of those
        // before it.
        new_seq[++idx] = 0;
    }
    if (error)
        print_param_error();
    // An error after good entries still stores them. A blank line or a leading 0 is no error and
    // clears the sequence.
    if (error && idx == 0)
        return;
    for (unsigned k = 0; k < LINE_LENGTH; k++)
        seq_line[k] = new_line[k];
    for (unsigned k = 0; k <= idx; k++) {
        seq_arr[k] = new_seq[k];
        // The ending entry may have no parsed offset, so it gets 0 instead of an unset value.
        line_idx[k] = new_seq[k] ? new_idx[k] : 0;
    }
}

void print_seq_state()
{
    pb_printf(" Sequence    = ");
    if (seq_arr[0] == 0)
        pb_printf("Not set");
    pb_printf("\n\r");
    for (unsigned i = 0; i < SEQ_MAX_TESTS && seq_arr[i] != 0; i++) {
        const char* text = seq_line + line_idx[i];
        pb_printf("      %d", uint32_t(seq_arr[i]));
        if (*text)
            pb_printf(" %s", text);
        else
            pb_printf(" No Arguments");
        pb_printf("\n\r");
    }
}

// Clears the record between tests but carries the padding byte over, which clear_error_msg alone
// would wipe.
void reset_err_msg_space()
{
    uint8_t padding = msg_space.padding;
    clear_error_msg(&msg_space);
    msg_space.padding = padding;
}

void clear_error_msg(ERR_MSG* msg)
{
    uint8_t* bytes = reinterpret_cast<uint8_t*>(msg);
    for (unsigned k = 0; k < sizeof(ERR_MSG); k++)
        bytes[k] = 0;
}

// The record is cleared whether or not it was passed on, so a test can report several failures one
// after another from a zeroed record.
void send_error(ERR_MSG* msg)
{
    if (pboot_tp() == 0)
        eboot_result(msg);
    clear_error_msg(msg);
}

void report_test_result(ERR_MSG* msg)
{
    bool detail = msg->report_detail != 0;
    bool adr = msg->report_adr_exp_rec != 0;
    // An address implies expected and received data, even if their own flag is not set.
    bool exp_rec = adr || msg->report_exp_rec != 0;
    if (verbose()) {
        pb_printf("\n\rError:  %02u ", uint32_t(msg->error_code));
        if (!detail && !adr && !msg->report_exp_rec)
            pb_printf("\n\r");
        if (detail)
            pb_printf("\t\tError detail:0x%08lx \n\r", uint32_t(msg->error_detail));
        if (adr)
            pb_printf("%s\t\tAddress:0x%08lx\n\r", detail ? "\t" : "", uint32_t(msg->adr));
        if (exp_rec) {
            pb_printf("%s\t\tExpected Data:0x%08lx\n\r", detail ? "\t" : "", uint32_t(msg->exp));
            pb_printf("\t\t\tReceived Data:0x%08lx\n\r", uint32_t(msg->rec));
        }
        pb_printf("\n\r");
        return;
    }
    pb_printf("E%02u", uint32_t(msg->error_code));
    if (detail)
        pb_printf(":D*0x%08lx", uint32_t(msg->error_detail));
    if (adr)
        pb_printf("%sA*0x%08lx,", detail ? "," : ":", uint32_t(msg->adr));
    if (exp_rec)
        pb_printf("%sE*0x%08lx,R*0x%08lx", adr ? "" : ":", uint32_t(msg->exp), uint32_t(msg->rec));
    pb_printf(*output_mode == ATE ? ";" : "\n\r");
}

// Takes the index from 0 and announces the number from 1, so 4 prints as 05.
void send_sub_test(uint32_t testnum)
{
    pb_printf(verbose() ? "Subtest:%02u " : "S%02u-", testnum + 1);
    if (pboot_tp() == 0)
        eboot_sub_test(testnum + 1);
}

void send_index_num(uint32_t index)
{
    // The text needs a single lap in TRACE mode; the PROM call below does not depend on either.
    if (lap_num == 1 && *test_mode == TRACE) {
        if (verbose())
            pb_printf("\n\rIndex: %02u", index);
        else
            pb_printf("I%02u-", index);
    }
    if (pboot_tp() == 0)
        eboot_index(index);
}

void send_IRQ_num(uint32_t int_num) { pb_printf(verbose() ? "\n\rInterrupt:%02u" : "IRQ%02u-", int_num); }

// Returns 0 for a good argument, 1 for a malformed one and 2 for none. txtptr is left on the
// delimiter, so repeated calls on ",1F,20" give 0x1F and then 0x20.
int get_hex_arg(uint32_t* value)
{
    *value = 0;
    if (txtptr == nullptr || *txtptr == 0)
        return 2;
    if (*txtptr != ',')
        return 1;
    txtptr++;
    if (txtptr[0] == '0' && (txtptr[1] | 0x20) == 'x')
        txtptr += 2;
    unsigned digits = 0;
    // Eight digits fill the 32-bit value; a ninth is left unread and makes the result 1.
    while (digits < 8 && is_hex_digit(*txtptr)) {
        *value = *value * 16 + hex_digit(*txtptr++);
        digits++;
    }
    char next = *txtptr;
    return (digits > 0 && (next == 0 || next == ',' || next == ' ')) ? 0 : 1;
}

// Returns only once C or c arrives; other keys bring the prompt again in the long form and are
// ignored in the compact one.
int wait_and_continue()
{
    pb_printf(verbose() ? "\r\nWaiting>" : "W-");
    for (;;) {
        char c = char(pb_getc());
        if (c == 'C' || c == 'c')
            return 1;
        if (verbose())
            pb_printf("\n Press \"C\" \n");
    }
}
