// Splits the configuration text into lines: blank lines, comments, section
// headers and keyword lines, each keyword line handed to the parser when
// its line feed arrives.
#include <ctype.h>
#include <string.h>

#include "rack/lib/config_file.h"
#include "rack/lib/console_log.h"

namespace {

constexpr int end_of_text = -1;
constexpr int read_error = -2;

struct lexer {
    int (*next_byte)(void* context);
    void* context;
    int line = 1;
    int network = 0;
    config_text_summary seen;
    char section[CONFIG_SECTION_NAME_MAX + 1] = "";

    // The next byte; 0 counts as the end and 1 as a read error, since the
    // text holds neither.
    int next() {
        int c = next_byte(context);
        if (c == 0)
            return end_of_text;
        if (c == 1)
            return read_error;
        if (c >= 0)
            seen.bytes++;
        return c;
    }

    // Skips to the line's end; the byte after it, or the end or an error.
    int skip_line(int c) {
        while (c >= 0 && c != '\n')
            c = next();
        return c;
    }

    int section_header();
    int keyword_line(int c);
};

int lexer::section_header() {
    char name[CONFIG_SECTION_NAME_MAX + 1];
    size_t length = 0;
    int c = next();
    while (c >= 0 && c != ']' && c != '\n') {
        if (length == CONFIG_SECTION_NAME_MAX) {
            // Keyword lines up to the next header then belong to no known section.
            log_console("Line %d: Can't read section name, too long", line);
            memcpy(section, name, length);
            section[length] = '\0';
            return skip_line(c);
        }
        name[length++] = (char)c;
        c = next();
    }
    if (c != ']') {
        if (c == '\n')
            log_console("Line %d: Section name without ], ignored", line);
        return c;
    }
    name[length] = '\0';
    strcpy(section, name);
    if (find_section(section) != 0)
        seen.known_sections++;
    for (c = next(); c >= 0 && c != '\n'; c = next())
        if (!isspace(c))
            log_console("Line %d: Ignoring trailing garbage", line);
    return c;
}

int lexer::keyword_line(int c) {
    char keyword[CONFIG_KEYWORD_MAX + 1];
    size_t length = 0;
    while (c >= 0 && c != '=' && c != '\n') {
        if (length == CONFIG_KEYWORD_MAX) {
            log_console("Line %d: command name too long. Skipping", line);
            return skip_line(c);
        }
        keyword[length++] = (char)c;
        c = next();
    }
    if (c != '=') {
        if (c == '\n')
            log_console("Line %d: Line without =, ignored", line);
        return c;
    }
    keyword[length] = '\0';
    char value[CONFIG_VALUE_MAX + 1];
    length = 0;
    for (c = next(); c >= 0 && c != '\n'; c = next()) {
        if (length == CONFIG_VALUE_MAX) {
            log_console("Line %d: line too long", line);
            return skip_line(c);
        }
        value[length++] = (char)c;
    }
    if (c == '\n') {
        value[length] = '\0';
        parse_config_line(section, keyword, value, line, network);
    }
    return c;
}

}  // namespace

int parse_config_stream(int (*next_byte)(void* context), void* context, int network,
                        config_text_summary* summary) {
    lexer text;
    text.next_byte = next_byte;
    text.context = context;
    text.network = network;
    int c = text.next();
    while (c >= 0) {
        while (c >= 0 && c != '\n' && isspace(c))
            c = text.next();
        if (c == ';')
            c = text.skip_line(c);
        else if (c == '[')
            c = text.section_header();
        else if (c >= 0 && c != '\n')
            c = text.keyword_line(c);
        if (c == '\n') {
            text.line++;
            c = text.next();
        }
    }
    if (summary)
        *summary = text.seen;
    if (c == read_error) {
        log_console("Line %d: Read returned an error", text.line);
        return -1;
    }
    return 0;
}
