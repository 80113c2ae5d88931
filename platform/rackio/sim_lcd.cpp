// The LCD controller as the panel program drives it: nibbles latched on the
// falling edge of E, 8-bit instructions until a function set selects the
// 4-bit bus, then two nibbles a byte.
#include <string.h>

#include "platform/rackio/sim_board.h"

namespace {

// Each line holds 0x28 cells, the second starting at 0x40, and the 16 visible characters are the
// first 8 cells of each.
constexpr uint8_t line_length = 0x28;
constexpr uint8_t second_line = 0x40;
constexpr unsigned visible_per_line = 8;

// Bit 0x40 of the address picks the line and the low six bits the column, so the two are stepped
// apart. Moving up, 0x27 goes to 0x40 and 0x67 back to 0x00.
void advance(sim_lcd* lcd) {
    uint8_t line = lcd->address & second_line;
    uint8_t column = lcd->address & 0x3F;
    if (lcd->decrement)
        column = column == 0 ? line_length - 1 : column - 1;
    else
        column = column + 1 >= line_length ? 0 : column + 1;
    if (!lcd->decrement && column == 0)
        line ^= second_line;   // the last cell of one line continues on the other
    lcd->address = line | column;
}

// The highest set bit names the instruction, so the tests must run from 0x80 down: 0x28 is a
// function set although its 0x08 bit is set too.
void instruction(sim_lcd* lcd, uint8_t command) {
    lcd->commands++;
    if (command & 0x80) {
        lcd->address = command & 0x7F;
        lcd->cgram_selected = 0;
    } else if (command & 0x40) {
        lcd->cgram_selected = 1;
    } else if (command & 0x20) {
        lcd->four_bit = (command & 0x10) == 0;
    } else if (command & 0x10) {
        if ((command & 0x08) == 0) {   // cursor move
            // The move borrows advance, which takes its direction from the entry mode, so that
            // mode is put back afterwards. 0x14 moves right, 0x10 left.
            uint8_t saved = lcd->decrement;
            lcd->decrement = (command & 0x04) == 0;
            advance(lcd);
            lcd->decrement = saved;
        }
    } else if (command & 0x08) {
        lcd->display_on = (command & 0x04) != 0;
        lcd->cursor_on = (command & 0x02) != 0;
        lcd->blink_on = (command & 0x01) != 0;
    } else if (command & 0x04) {
        lcd->decrement = (command & 0x02) == 0;
    } else if (command & 0x02) {
        lcd->address = 0;
    } else if (command & 0x01) {
        memset(lcd->ddram, ' ', sizeof lcd->ddram);
        lcd->address = 0;
        lcd->decrement = 0;
    }
}

void data(sim_lcd* lcd, uint8_t character) {
    lcd->characters++;
    // Character generator data is counted but not stored, and the address stays where it was.
    if (lcd->cgram_selected)
        return;
    lcd->ddram[lcd->address & 0x7F] = character;
    advance(lcd);
}

}  // namespace

void sim_lcd_reset(sim_lcd* lcd) {
    memset(lcd, 0, sizeof *lcd);
    // Cells left at zero would show as '?' once the display is on.
    memset(lcd->ddram, ' ', sizeof lcd->ddram);
}

void sim_lcd_port_write(sim_lcd* lcd, uint8_t old_value, uint8_t value) {
    bool falling_enable = (old_value & rackio::lcd_enable) && !(value & rackio::lcd_enable);
    if (!falling_enable)
        return;
    // Nibble and register select come from the old value, the one on the bus while E was still
    // high.
    uint8_t nibble = (old_value & rackio::lcd_data_mask) >> 4;
    bool is_data = (old_value & rackio::lcd_register_select) != 0;
    if (!lcd->four_bit) {
        // On the 8-bit bus the low four lines read as zero: nibble 0x3 is instruction 0x30, and
        // 0x2 is 0x20, which selects the 4-bit bus. Clearing the pending flag makes the next
        // nibble a high one.
        instruction(lcd, (uint8_t)(nibble << 4));
        lcd->nibble_pending = 0;
        return;
    }
    if (!lcd->nibble_pending) {
        lcd->high_nibble = nibble;
        lcd->nibble_pending = 1;
        return;
    }
    lcd->nibble_pending = 0;
    uint8_t byte = (uint8_t)(lcd->high_nibble << 4 | nibble);
    if (is_data)
        data(lcd, byte);
    else
        instruction(lcd, byte);
}

namespace {

constexpr uint8_t degree_sign = 0xDF;

uint8_t visible_address(unsigned position) {
    return (uint8_t)(position < visible_per_line ? position : second_line + (position - visible_per_line));
}

}  // namespace

void sim_lcd_visible(const sim_lcd* lcd, char text[17]) {
    for (unsigned i = 0; i < 2 * visible_per_line; i++) {
        uint8_t c = lcd->ddram[visible_address(i)];
        text[i] = !lcd->display_on ? ' ' : (c >= 0x20 && c < 0x7F) ? (char)c : '?';
    }
    text[16] = '\0';
}

void sim_lcd_visible_utf8(const sim_lcd* lcd, char text[SIM_LCD_UTF8_SIZE]) {
    char plain[17];
    sim_lcd_visible(lcd, plain);
    char* out = text;
    for (unsigned i = 0; i < 2 * visible_per_line; i++) {
        // 0xDF is outside the printable range, so plain holds '?' for it and the cell itself is
        // checked. It takes two bytes, which is why the buffer allows two per character.
        if (lcd->display_on && lcd->ddram[visible_address(i)] == degree_sign) {
            *out++ = (char)0xC2;
            *out++ = (char)0xB0;
        } else {
            *out++ = plain[i];
        }
    }
    *out = '\0';
}

int sim_lcd_cursor_position(const sim_lcd* lcd) {
    for (unsigned i = 0; i < 2 * visible_per_line; i++)
        if (visible_address(i) == (lcd->address & 0x7F))
            return (int)i;
    return -1;
}
