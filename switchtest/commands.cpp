// The keyword commands: decoding, settings, displays, help and IDTF.
#include "switchtest/Monitor.h"
#include "switchtest/Console.h"
#include "switchtest/Hardware.h"

namespace {

// Turns a typed line into one action: perform_command looks the keyword up in str_com and, for
// commands with two forms, calls the setter when an argument follows and the display when none
// does. The setters here store into shared settings that the print functions read back, and they
// answer unusable input with a parameter error, leaving the old value. IDTF instead calls loaded
// code that may replace the active test table, which the help then lists.
const char* const str_com[EMPTY] = {"S", "M", "VER", "R", "RB", "RW", "RL", "W", "WB", "WW", "WL",
                                    "DL", "L", "T", "IDTF", "E", "O", "H", "D", "B", "C"};

unsigned text_length(const char* s)
{
    unsigned n = 0;
    while (s[n])
        n++;
    return n;
}

// The setting letter of "M G", "O V" and the like: the third character.
char setting_letter(const char* kw) { return char(kw[2] | 0x20); }

void set_test_mode(const char* kw)
{
    // This reads kw[2], so the caller must have seen at least three characters, and the letter
    // must follow a single blank. Setting bit 0x20 makes G and g alike: 0x47 becomes 0x67.
    char c = setting_letter(kw);
    if (c == 'g')
        *test_mode = GO_NOGO;
    else if (c == 't')
        *test_mode = TRACE;
    else
        print_param_error();
}

void set_output_mode(const char* kw)
{
    char c = setting_letter(kw);
    if (c == 'v')
        *output_mode = VERBOSE;
    else if (c == 't')
        *output_mode = TERMINAL;
    else if (c == 'a')
        *output_mode = ATE;
    else
        print_param_error();
}

void set_echo(const char* kw)
{
    if (pb_strcmp(kw + 2, "ON"))
        echo_mode = 1;
    else if (pb_strcmp(kw + 2, "OFF"))
        echo_mode = 0;
    else
        print_param_error();
}

void set_baud_command()
{
    uint32_t rate;
    if (!string2dec(&rate)) {
        print_param_error();
        return;
    }
    // The stored rate changes only after the line has switched, so a refused rate leaves the
    // displayed value as it was.
    if (set_baudrate(rate))
        baudrate = rate;
}

void download()
{
    uint32_t offset;
    // Without a usable offset the download is not refused but goes on with 0.
    if (!string2hex(&offset)) {
        pb_printf(" assuming offset 0x0.");
        offset = 0;
    }
    load_cmd(offset, ram_top);
}

} // namespace

void perform_command()
{
    if (*inptr == 0)
        return; // EMPTY
    int cmd = EMPTY;
    // The loop ends at the first match, and i is then the com value because str_com and the enum
    // share one order.
    for (int i = 0; i < EMPTY && cmd == EMPTY; i++)
        if (pb_strcmp(inptr, str_com[i]))
            cmd = i;
    if (cmd == EMPTY) {
        pb_printf("Unknown command\n\r");
        return;
    }
    // Arguments are counted from the keyword, wherever blanks put it.
    char* kw = inptr;
    while (*kw == ' ')
        kw++;
    // Three characters are the shortest one-letter command with an argument, as in "L 5"; longer
    // keywords do not use this flag.
    bool has_arg = text_length(kw) >= 3;
    // For "RW 100" inptr now stands on the blank behind RW, ready for the argument parsers.
    inptr = kw + text_length(str_com[cmd]);
    switch (cmd) {
    case S:
        // The sequence command is given the line from its keyword on, not from behind it.
        inptr = kw;
        has_arg ? set_sequence() : print_seq_state();
        break;
    case M: has_arg ? set_test_mode(kw) : print_test_state(); break;
    case VER:
        report_version();
        pb_printf("\n\r");
        break;
    // Plain R means the same as RB; 1, 2 and 3 are the size codes for B, W and L.
    case R:
    case RB: memory_read(1); break;
    case RW: memory_read(2); break;
    case RL: memory_read(3); break;
    case W:
    case WB: memory_write(1); break;
    case WW: memory_write(2); break;
    case WL: memory_write(3); break;
    case DL: download(); break;
    case L: has_arg ? set_laps() : print_loop_state(); break;
    case T: set_trig(); break;
    case IDTF: install_dtf(); break;
    case E: has_arg ? set_echo(kw) : print_echo_state(); break;
    case O: has_arg ? set_output_mode(kw) : print_output_state(); break;
    case H: print_help(); break;
    case D: report_setup(); break;
    case B: has_arg ? set_baud_command() : pb_printf("Baudrate  = %lu\n\r", baudrate); break;
    case C: pb_printf("Only valid after \"W-\" or \"Waiting>\" prompt\n\r"); break;
    }
}

void set_laps()
{
    uint32_t laps;
    // lap_num has 16 bits and 0 stands for endless looping, so without this limit 65536 would be
    // cut to 0 and loop for ever. An entered 0 is accepted.
    if (!string2dec(&laps) || laps > 0xFFFF) {
        print_param_error();
        return;
    }
    lap_num = uint16_t(laps);
}

void install_dtf()
{
    uint32_t addr;
    if (!string2hex(&addr)) {
        print_param_error();
        return;
    }
    addr_install_DTF = addr;
    dtf_entry code = hw_code_at(addr);
    // A null entry is skipped. The addresses of test_tab, test_count and trig_mask are passed so
    // that loaded code can replace them, while test_mode and output_mode already point to the mode
    // bytes.
    if (code)
        code(pb_printf, send_index_num, trig_pulse, get_hex_arg, send_IRQ_num, &test_tab, &test_count, &trig_mask,
             read_bit_WORD, write_bit_WORD, read_bit_BYTE, write_bit_BYTE, wait_and_continue, test_mode, output_mode);
}

void print_param_error() { pb_printf("Parameter error\n\r"); }

namespace {
// One line of the setup display: " Label       = value".
void print_setting(const char* label, const char* value) { pb_printf(" %s = %s\n\r", label, value); }
} // namespace

void print_loop_state()
{
    if (lap_num != 0) {
        pb_printf(" Loop laps   = %u\n\r", uint32_t(lap_num));
        return;
    }
    print_setting("Loop laps  ", "FOR EVER");
}

void print_output_state()
{
    const char* mode = "VERBOSE";
    if (*output_mode == ATE)
        mode = "ATE";
    else if (*output_mode == TERMINAL)
        mode = "TERMINAL";
    print_setting("Output mode", mode);
}

void print_echo_state() { print_setting("Echo mode  ", echo_mode == 1 ? "ON" : "OFF"); }

void print_test_state()
{
    const char* mode = "";
    if (*test_mode == GO_NOGO)
        mode = "GO_NOGO";
    else if (*test_mode == TRACE)
        mode = "TRACE";
    print_setting("Test mode  ", mode);
}

void report_setup()
{
    print_seq_state();
    print_loop_state();
    print_trig_state();
    print_output_state();
    print_echo_state();
    print_test_state();
}

void print_help()
{
    static const char* const help_lines[] = {
        "********** Select from items below **************\n\r",
        " R size addr [length] ....... : Read  memory, size=B||W||L\n\r",
        " W size addr data [length] .. : Write memory, size=B||W||L\n\r",
        " S x [ y .. z ] ............. : test Sequence\n\r",
        " L x ........................ : Number of Loop laps\n\r",
        " T x [ y .. z ] ............. : set Trigger\n\r",
        " G .......................... : Go\n\r",
        " E [ON||OFF] ................ : Echo mode\n\r",
        " O [V || T || A] ............ : Output mode\n\r",
        " M [G || T] ................. : Test mode\n\r",
        " C .......................... : Continue \n\r",
        " H .......................... : Help\n\r",
        " D .......................... : Display setup\n\r",
        " B baudrate ................. : Set baudrate\n\r",
        " DL [offset]................. : DownLoad SREC file\n\r",
        " IDTF startaddress .......... : Install DTFs\n\r",
        " VER ........................ : Version of this program\n\r",
        " Exit ....................... : Exit to boot. Have a nice day!\n\r",
    };
    // Each text is used as the format itself, so a percent sign in it would be taken as a
    // conversion.
    for (const char* text : help_lines)
        pb_printf(text);
    // Lists the active table, installed or built-in, and counts from 1: index 0 is shown as test
    // 1.
    for (uint32_t i = 0; i < test_count; i++) {
        pb_printf(" %2u ..", i + 1);
        pb_printf("....................... : %s\n\r", test_tab[i].menu_text);
    }
}
