// Template expansion: the page is copied to standard output; its head declares
// variables that are fetched by SNMP, its body shows them and repeats row
// templates once per fetched table row.
#include "rack/webcgi/page_vars.h"
#include "rack/webcgi/request.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Expands a page template character by character while copying it to standard output.
// read_char_html feeds expand_char, which gathers tags and variable specs in ex and hands them to
// handle_tag and end_spec. In the head, specs become records in page.vars, fetched at row
// boundaries and at the head's end; in the body, a spec prints a fetched record at once or, within
// a row, helps build a template that print_row_table repeats. The state lives in the globals page
// and ex, so one page is expanded at a time.
page_tables page;

namespace {

// STATE_TEXT passes characters straight on. STATE_TAG collects a tag, but also the plain text
// after one, up to the next '<' or '>'. STATE_SPEC collects a variable's spec after <SNMP_VAR>.
enum expansion_state { STATE_TEXT, STATE_TAG, STATE_SPEC };

struct expansion {
    expansion_state state;
    bool in_head;
    bool in_row;
    // Number of the next head row section. It starts at 1 because group 0 marks records declared
    // outside a row.
    int row_group;
    char tag[TAG_BUFFER_MAX + 1];
    size_t tag_length;
};

expansion ex;
unsigned reported_limits;

void append_row_template(const char* text, size_t length)
{
    // Keeps row_length at or below ROW_TEMPLATE_MAX; the array has one byte more for the NUL. With
    // 2040 characters held, a text of 20 adds its first 8.
    size_t room = ROW_TEMPLATE_MAX - page.row_length;
    if (length > room) {
        report_limit(ROW_TEMPLATE_MAX, "characters of a row template");
        length = room;
    }
    memcpy(page.row_template + page.row_length, text, length);
    page.row_length += static_cast<int>(length);
    page.row_template[page.row_length] = 0;
}

// Plain text of the page: written out, kept as row template in a body row;
// text collected as a tag inside a head row is dropped.
void emit(const char* text, size_t length, bool collected)
{
    if (ex.in_row && !ex.in_head)
        append_row_template(text, length);
    else if (!(ex.in_row && ex.in_head && collected))
        fwrite(text, 1, length, stdout);
}

void reset_tag()
{
    ex.tag_length = 0;
    ex.tag[0] = 0;
}

void collect(char c)
{
    // A full buffer of plain text is written out and started again. A real tag or spec cannot be
    // split, so its further characters are dropped; its '>' still ends it, since expand_char tests
    // the character and not the buffer.
    if (ex.tag_length == TAG_BUFFER_MAX) {
        if (ex.state == STATE_TAG && ex.tag[0] != '<') {
            emit(ex.tag, ex.tag_length, true); // a long run of text between tags
            reset_tag();
        } else {
            report_limit(TAG_BUFFER_MAX, "characters of a tag");
            return;
        }
    }
    ex.tag[ex.tag_length++] = c;
    ex.tag[ex.tag_length] = 0;
}

bool holds_replaceable(const char* text)
{
    static const char* const tags[] = {"<X0>", "<X1>", "<X2>", "<X3>", "<X4>", "<SESSION>"};
    for (const char* tag : tags)
        if (strstr(text, tag))
            return true;
    return false;
}

// Emptying body_var matters as much as emptying the template: end_spec takes a row's first spec
// only while request_oid is empty, and an earlier single variable would otherwise block it.
void clear_row()
{
    memset(page.row_template, 0, sizeof page.row_template);
    page.row_length = 0;
    page.row_var_count = 0;
    memset(&page.body_var, 0, sizeof page.body_var);
}

// In the head each spec adds a record. In a body row just the first spec is kept, to find the
// starting record; the values for the following tags come from the records after it.
void end_spec()
{
    if (ex.in_head) {
        if (page.var_count < VAR_TABLE_MAX)
            parse_var_spec(ex.tag, &page.vars[page.var_count++], ex.in_row ? ex.row_group : 0);
        else
            report_limit(VAR_TABLE_MAX, "variables");
    } else if (!ex.in_row) {
        parse_var_spec(ex.tag, &page.body_var, 0);
        print_single_var(&page.body_var);
    } else if (page.body_var.request_oid[0] == 0) {
        parse_var_spec(ex.tag, &page.body_var, 0);
    }
}

// A collected tag (or text run) ending in '>'.
void handle_tag()
{
    const char* tag = ex.tag;
    expansion_state next = STATE_TAG;
    if (holds_replaceable(tag)) {
        // In an attribute such as value="<X0>" the text before '<' has already been written, so
        // the buffer holds just <X0>. The length is measured again afterwards because the
        // replacement changes it.
        replace_tag(ex.tag, sizeof ex.tag);
        emit(ex.tag, strlen(ex.tag), true);
    } else if (strcmp(tag, "<head>") == 0) {
        ex.in_head = true;
        emit(tag, ex.tag_length, true);
        next = STATE_TEXT;
    } else if (strcmp(tag, "</head>") == 0) {
        ex.in_head = false;
        // The remaining single records are fetched here, before the body can ask for their values.
        snmpvars_get(0);
        emit(tag, ex.tag_length, true);
        next = STATE_TEXT;
    } else if (strcmp(tag, "<SNMP_ROW>") == 0) {
        // Records declared so far are fetched before the row section adds its own, which are
        // walked as a table under their group number.
        snmpvars_get(0);
        clear_row();
        ex.in_row = true;
        next = STATE_TEXT;
    } else if (strcmp(tag, "</SNMP_ROW>") == 0) {
        if (ex.in_head) {
            snmpvars_get(ex.row_group);
            ++ex.row_group;
        } else {
            print_row_table(&page.body_var);
        }
        ex.in_row = false;
        next = STATE_TEXT;
    } else if (strcmp(tag, "<SNMP_VAR>") == 0) {
        if (ex.in_row && !ex.in_head) {
            // Remembers the offset in the row template where this variable's value belongs; the
            // tag itself does not enter the template.
            if (page.row_var_count < ROW_VARS_MAX)
                page.row_positions[page.row_var_count++] = page.row_length;
            else
                report_limit(ROW_VARS_MAX, "variables of a row template");
        }
        next = STATE_SPEC;
    } else if (strcmp(tag, "</SNMP_VAR>") == 0) {
        if (ex.in_head) {
            if (page.var_count < VAR_TABLE_MAX)
                parse_var_spec("", &page.vars[page.var_count++], ex.in_row ? ex.row_group : 0);
            else
                report_limit(VAR_TABLE_MAX, "variables");
        }
    } else {
        emit(tag, ex.tag_length, true);
    }
    reset_tag();
    ex.state = next;
}

void expand_char(char c)
{
    switch (ex.state) {
    case STATE_TEXT:
        if (c == '<') {
            ex.state = STATE_TAG;
            reset_tag();
            collect(c);
        } else {
            emit(&c, 1, false);
        }
        break;
    case STATE_TAG:
        if (c == '<') {
            // A new '<' shows that what was collected is no complete tag, so it goes out as text.
            emit(ex.tag, ex.tag_length, true);
            reset_tag();
            collect(c);
        } else {
            collect(c);
            if (c == '>')
                handle_tag();
        }
        break;
    case STATE_SPEC:
        collect(c);
        if (c != '>')
            break;
        // Values in a variable tag become part of an OID: escaped only when written.
        if (holds_replaceable(ex.tag) && replace_tag_as(ex.tag, sizeof ex.tag, false)) {
            // The '>' belonged to a placeholder inside the spec, not to the spec's end. Collecting
            // goes on behind the inserted value: ".1.3.<X0>" with the value 7 continues as
            // ".1.3.7".
            ex.tag_length = strlen(ex.tag);
            break;
        }
        end_spec();
        reset_tag();
        ex.state = STATE_TAG;
        break;
    }
}

// The record a body variable names: one with exactly its OID, else the first whose
// request OID contains it; -1 when none.
int find_record(const char* oid)
{
    // The exact pass comes first because one OID can be contained in another: ".2.1.3.1" also
    // occurs in ".2.1.3.10", which may stand earlier in the table.
    for (int i = 0; i < page.var_count; ++i)
        if (strcmp(page.vars[i].request_oid, oid) == 0)
            return i;
    for (int i = 0; i < page.var_count; ++i)
        if (strstr(page.vars[i].request_oid, oid))
            return i;
    return -1;
}

const char* html_entity(char c)
{
    switch (c) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return nullptr;
    }
}

void write_value(const var_record* record)
{
    if (record->describe)
        print_var_description(record);
    else
        write_html_escaped(record->value_text);
}

} // namespace

void write_html_escaped(const char* text)
{
    for (; *text; ++text) {
        const char* entity = html_entity(*text);
        if (entity)
            fputs(entity, stdout);
        else
            putchar(*text);
    }
}

void report_limit(int limit, const char* what)
{
    // The limit's number selects its bit, so the named limits must keep different values; unlisted
    // limits share bit 32 and are reported once between them.
    unsigned bit = limit == VAR_TABLE_MAX ? 1 : limit == ROW_TEMPLATE_MAX ? 2 : limit == ROW_VARS_MAX ? 4
                 : limit == TAG_BUFFER_MAX ? 8 : limit == VAR_OID_LEN - 1 ? 16 : 32;
    if (reported_limits & bit)
        return;
    reported_limits |= bit;
    printf("Page template limit: more than %d %s, the rest dropped\n", limit, what);
}

void clear_limit_reports() { reported_limits = 0; }

int replace_tag(char* tag, size_t size) { return replace_tag_as(tag, size, true); }

// Replaces one placeholder in place and returns 1, or returns 0 with the tag unchanged. The X tags
// are tried in order of their digit, then <SESSION>, which stays as it is while there is no
// session. With html set, the value's special characters become character references.
int replace_tag_as(char* tag, size_t size, bool html)
{
    char x_tag[] = "<X0>";
    char* found = nullptr;
    // Six bytes per character allow for the longest reference, &quot;.
    char replacement[X_VALUE_LEN * 6 + 32] = "";
    for (int i = 0; i < X_VALUE_COUNT && !found; ++i) {
        x_tag[2] = static_cast<char>('0' + i);
        if ((found = strstr(tag, x_tag))) {
            char* out = replacement;
            for (const char* in = x_values[i]; *in; ++in) {
                const char* entity = html ? html_entity(*in) : nullptr;
                if (entity) {
                    strcpy(out, entity);
                    out += strlen(entity);
                } else {
                    *out++ = *in;
                }
            }
            *out = 0;
        }
    }
    size_t replaced = 4;
    if (!found) {
        found = strstr(tag, "<SESSION>");
        if (found == nullptr || session_id[0] == 0)
            return 0;
        snprintf(replacement, sizeof replacement, "session=%s", session_id);
        replaced = 9;
    }
    size_t before = found - tag;
    size_t after = strlen(found + replaced);
    size_t length = strlen(replacement);
    // When the result does not fit, the text after the placeholder is cut first, and the
    // replacement itself only if it alone is too long.
    if (before + length + after + 1 > size) {
        report_limit(TAG_BUFFER_MAX, "characters of a tag");
        after = before + length + 1 > size ? 0 : size - 1 - before - length;
        if (before + length + 1 > size)
            length = size - 1 - before;
    }
    // The tail moves first, because a replacement longer than the placeholder would overwrite it.
    // memmove is needed as the two ranges can overlap.
    memmove(found + length, found + replaced, after);
    memcpy(found, replacement, length);
    tag[before + length + after] = 0;
    return 1;
}

void read_char_html(gzFile page_file)
{
    memset(&page, 0, sizeof page);
    memset(&ex, 0, sizeof ex);
    ex.row_group = 1;
    clear_limit_reports();
    char block[512];
    for (;;) {
        int got = gzread(page_file, block, sizeof block);
        if (got < 0) {
            printf("Read returned an error");
            exit(1);
        }
        if (got == 0)
            break;
        for (int i = 0; i < got; ++i)
            expand_char(block[i]);
    }
    // Text after the last tag is still in the buffer when the file ends; an unfinished spec is not
    // written.
    if (ex.state == STATE_TAG && ex.tag_length)
        emit(ex.tag, ex.tag_length, true);
}

void print_single_var(const var_record* body_var)
{
    if (body_var->row_group != 0)
        return;
    int index = find_record(body_var->request_oid);
    if (index < 0) {
        printf("OID ");
        write_html_escaped(body_var->request_oid);
        printf(" not found!");
        return;
    }
    write_value(&page.vars[index]);
}

void print_row_table(const var_record* body_var)
{
    int start = find_record(body_var->request_oid);
    if (start < 0) {
        printf("start var not found - unable to print snmp table");
        return;
    }
    int group = page.vars[start].row_group;
    // Records of one group stand side by side, row after row. With two variables per row and a
    // start at 4, the rows begin at 4, 6, 8 and so on until the group number changes.
    for (int row = start; row < page.var_count && page.vars[row].row_group == group;) {
        int written = 0;
        for (int k = 0; k < page.row_var_count; ++k) {
            // Writes the template text between the previous variable's position and this one.
            fwrite(page.row_template + written, 1, page.row_positions[k] - written, stdout);
            written = page.row_positions[k];
            if (row + k < page.var_count)
                write_value(&page.vars[row + k]);
        }
        fwrite(page.row_template + written, 1, page.row_length - written, stdout);
        if (page.row_var_count == 0)
            break; // nothing to advance by
        row += page.row_var_count;
    }
}
