// Request decoding: GET queries, URL-encoded and multipart POST bodies.
#include "rack/webcgi/cgi_form.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#ifndef CGI_BODY_MAX
// A build may set its own cap. With the default a body of exactly 65536 bytes is accepted and one
// of 65537 is not. The cap also keeps lengths small enough for the casts to int in the parsers, so
// a larger value must still fit an int.
#define CGI_BODY_MAX 65536
#endif

// Number of the latest failure. A successful call does not clear it; parse_form_input and
// free_form_input reset it to 0.
int cgi_error;

namespace {

// Table of decoded fields, owned here together with the strings in it. Growing it may move it, so
// a pointer to an entry does not outlast the next add_entry.
cgi_entry* entries;
int entry_count;
int entry_capacity;
// Private copy of the query or URL-encoded body. parse_url_encoded writes zeros into it, while the
// entries hold copies of their own.
char* request_buffer;
int method;
int encoding;

// Indexed by error number. Numbers 0, 9, 10, 11 and 14 have an empty text, so a caller that prints
// it should show the number as well.
const char* const error_texts[] = {
    "", "Not an integer", "Not a double", "Not a boolean", "Unknown method", "Incorrect Content Type",
    "NULL Query String", "Bad Content Length", "Content Length Discrepancy", "", "", "", "No Cookies",
    "Cookie Not Found", "",
};
static_assert(sizeof error_texts / sizeof error_texts[0] == CGI_ERROR_LAST + 1, "texts 0 to 14");

char* copy_of(const char* text, size_t length)
{
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy) {
        memcpy(copy, text, length);
        copy[length] = 0;
    }
    return copy;
}

char* copy_of(const char* text) { return copy_of(text, strlen(text)); }

// Appends an empty entry, doubling the capacity when the table is full: 8, 16, 32 and so on.
// Returns null when memory runs out.
cgi_entry* add_entry()
{
    if (entry_count == entry_capacity) {
        int capacity = entry_capacity ? entry_capacity * 2 : 8;
        auto* grown = static_cast<cgi_entry*>(realloc(entries, capacity * sizeof(cgi_entry)));
        if (grown == nullptr)
            return nullptr;
        // Assigned only after realloc succeeded, so on failure the old table and its entries
        // remain valid.
        entries = grown;
        entry_capacity = capacity;
    }
    cgi_entry* entry = &entries[entry_count++];
    *entry = cgi_entry{nullptr, nullptr, nullptr, 0};
    return entry;
}

// CONTENT_LENGTH as a count of bytes (LONG_MAX when larger); -1 when missing or not such a count.
long declared_length()
{
    const char* text = getenv("CONTENT_LENGTH");
    // Requiring a digit first keeps out signs, leading blanks and the empty string, some of which
    // strtol would accept.
    if (text == nullptr || !isdigit(static_cast<unsigned char>(text[0])))
        return -1;
    errno = 0;
    char* end;
    long length = strtol(text, &end, 10);
    // Trailing text makes the whole value invalid: "12a" gives -1, not 12.
    if (*end)
        return -1;
    // An overflowing number becomes LONG_MAX instead of -1, so cgi_body_over_limit can tell a huge
    // body from a missing length.
    return errno ? LONG_MAX : length;
}

// CONTENT_LENGTH within the cap; -1 when missing, not a count or over the cap.
long content_length()
{
    long length = declared_length();
    return length > CGI_BODY_MAX ? -1 : length;
}

// Splits name=value pairs separated by '&'; a name without '=' is no entry.
int parse_url_encoded(char* text)
{
    // One more than the number of '&' is the most entries the text can give: "a=1&b=2" has one '&'
    // and room for two. The table therefore never grows in this function.
    int pairs = 1;
    for (const char* p = text; *p; ++p)
        pairs += *p == '&';
    // Zeroed memory matters: an entry whose value is not copied yet holds null, which
    // free_form_input and parse_form_input can handle.
    entries = static_cast<cgi_entry*>(calloc(pairs, sizeof(cgi_entry)));
    if (entries == nullptr)
        return cgi_error = CGI_ERROR_MEMORY;
    entry_capacity = pairs;
    const char* name = (*text && *text != '&') ? text : nullptr;
    const char* value = nullptr;
    // Walks the text once, with name and value marking the current pair. For "a=1&b&c=x=y" it
    // yields a with "1" and c with "x=y": b has no '=', and a second '=' belongs to the value.
    // Writing a zero at p does not stop the loop, because p moves on before the next test.
    for (char* p = text; *p; ++p) {
        if (*p == '&') {
            *p = 0;
            if (value) {
                entries[entry_count - 1].value = copy_of(value);
                if (entries[entry_count - 1].value == nullptr)
                    return cgi_error = CGI_ERROR_MEMORY;
            }
            name = p + 1;
            value = nullptr;
        } else if (*p == '=' && name && !value) {
            *p = 0;
            cgi_entry* entry = &entries[entry_count++];
            entry->name = copy_of(name);
            entry->content_type = copy_of("text/html");
            if (entry->name == nullptr || entry->content_type == nullptr)
                return cgi_error = CGI_ERROR_MEMORY;
            cgi_trace("entry.name", entry->name);
            value = p + 1;
        }
    }
    if (value && (entries[entry_count - 1].value = copy_of(value)) == nullptr)
        return cgi_error = CGI_ERROR_MEMORY;
    // Decoding waits until the pairs are split, so an encoded %26 or %3D stays part of its value.
    // Plus signs go first: "a+b%2Bc" becomes "a b+c", whereas the other order would turn the %2B
    // into a blank too. Names are left undecoded.
    for (int i = 0; i < entry_count; ++i) {
        if (entries[i].value) {
            plus_to_space(entries[i].value);
            url_unescape(entries[i].value);
        }
    }
    return 0;
}

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Adds bytes to a value that may itself contain zero bytes, so byte_count and not strlen gives its
// length. The extra zero after the end lets text values be used as strings. On failure the entry
// keeps its old value.
bool append_value(cgi_entry* entry, const char* bytes, int length)
{
    char* grown = static_cast<char*>(realloc(entry->value, entry->byte_count + length + 1));
    if (grown == nullptr)
        return false;
    memcpy(grown + entry->byte_count, bytes, length);
    entry->byte_count += length;
    grown[entry->byte_count] = 0;
    entry->value = grown;
    return true;
}

// Adds an entry for a Content-Disposition line. A line without a complete name="..." adds nothing
// and still returns true, so the caller compares entry_count to see whether a part was opened.
// False means only that memory ran out.
bool open_part(const char* line)
{
    const char* marker = strstr(line, "name=\"");
    if (marker == nullptr)
        return true;
    // Skips the six characters of name=" to reach the first character of the name.
    marker += 6;
    const char* end = strchr(marker, '"');
    if (end == nullptr)
        return true;
    cgi_entry* entry = add_entry();
    if (entry == nullptr)
        return false;
    entry->name = copy_of(marker, end - marker);
    entry->content_type = copy_of("application/octet-stream");
    entry->value = copy_of("");
    if (!entry->name || !entry->content_type || !entry->value)
        return false;
    cgi_trace("entry.name", entry->name);
    return true;
}

// Parts separated by "--" and the boundary, read within CONTENT_LENGTH bytes.
int parse_multipart(const char* content_type)
{
    long remaining = content_length();
    if (remaining < 0)
        return cgi_error = CGI_ERROR_CONTENT_LENGTH;
    const char* boundary = strstr(content_type, "boundary=");
    if (boundary == nullptr)
        return cgi_error = CGI_ERROR_NO_BOUNDARY;
    boundary += 9;
    cgi_trace("boundary", boundary);
    char* line = static_cast<char*>(malloc(CGI_LINE_MAX + 3));
    if (line == nullptr)
        return cgi_error = CGI_ERROR_MEMORY;
    size_t boundary_length = strlen(boundary);
    bool in_header = false;
    cgi_entry* open = nullptr;
    int result = 0;
    // Alternates between two states. A boundary line starts the headers, a blank line ends them,
    // and the lines after it are appended to the open part. Lines belonging to no open part are
    // dropped.
    while (remaining > 0) {
        // read_form_line takes at most size - 1 bytes, so this never reads past CONTENT_LENGTH.
        // With 10 bytes left, size is 11; from 2047 up it is 2048, which fits the buffer. Longer
        // lines arrive in pieces and are appended piece by piece.
        int size = remaining < CGI_LINE_MAX ? static_cast<int>(remaining) + 1 : CGI_LINE_MAX + 1;
        int length = read_form_line(stdin, line, size);
        // The input ended before CONTENT_LENGTH was reached; the parts read so far are kept and no
        // error is set.
        if (length == 0)
            break;
        remaining -= length;
        // Only the start of the line is compared, so the closing line, which has "--" after the
        // boundary, matches as well and closes the last part.
        if (length >= 2 && line[0] == '-' && line[1] == '-' && static_cast<size_t>(length) - 2 >= boundary_length &&
            memcmp(line + 2, boundary, boundary_length) == 0) {
            in_header = true;
            open = nullptr;
        } else if (in_header) {
            if (line[0] == '\r' || line[0] == '\n') {
                in_header = false;
            } else if (starts_with(line, "Content-Disposition: ")) {
                int before = entry_count;
                if (!open_part(line)) {
                    result = cgi_error = CGI_ERROR_MEMORY;
                    break;
                }
                // add_entry may have moved the table, so the pointer is taken afresh from entries.
                if (entry_count > before)
                    open = &entries[entry_count - 1];
            } else if (starts_with(line, "Content-Type: ") && open) {
                // The copy is made before the old type is freed, so the entry still owns a valid
                // string if memory runs out. 14 is the length of "Content-Type: ".
                char* type = copy_of(line + 14);
                if (type == nullptr) {
                    result = cgi_error = CGI_ERROR_MEMORY;
                    break;
                }
                free(open->content_type);
                open->content_type = type;
                cgi_trace("entry.content_type", type);
            }
        } else if (open && !append_value(open, line, length)) {
            result = cgi_error = CGI_ERROR_MEMORY;
            break;
        }
    }
    free(line);
    return result;
}

// Chooses the parser by CONTENT_TYPE. The URL-encoded type must match exactly, while the multipart
// type may be followed by parameters, since its boundary is one of them.
int parse_post()
{
    const char* content_type = getenv("CONTENT_TYPE");
    if (content_type == nullptr) {
        encoding = CGI_ENCODING_UNSUPPORTED;
        return cgi_error = CGI_ERROR_CONTENT_TYPE;
    }
    if (strcmp(content_type, "application/x-www-form-urlencoded") == 0) {
        encoding = CGI_ENCODING_URL;
        long length = content_length();
        if (length < 0)
            return cgi_error = CGI_ERROR_CONTENT_LENGTH;
        request_buffer = static_cast<char*>(malloc(length + 1));
        if (request_buffer == nullptr)
            return cgi_error = CGI_ERROR_MEMORY;
        int got = read_form_line(stdin, request_buffer, static_cast<int>(length) + 1);
        request_buffer[got] = 0;
        // A short body, or one cut at a line feed, is noted only in cgi_error. The fields that did
        // arrive are still parsed, and the return value can be 0.
        if (got < length)
            cgi_error = CGI_ERROR_LENGTH_DISCREPANCY;
        cgi_trace("cgi_query", request_buffer);
        return parse_url_encoded(request_buffer);
    }
    if (starts_with(content_type, "multipart/form-data")) {
        encoding = CGI_ENCODING_MULTIPART;
        return parse_multipart(content_type);
    }
    encoding = CGI_ENCODING_UNSUPPORTED;
    return cgi_error = CGI_ERROR_CONTENT_TYPE;
}

int parse_request()
{
    const char* request_method = getenv("REQUEST_METHOD");
    if (request_method == nullptr) {
        // A missing method is not an error here: the result is 0 and cgi_main tests for
        // CGI_METHOD_NONE itself.
        method = CGI_METHOD_NONE;
        return 0;
    }
    if (strcmp(request_method, "GET") == 0) {
        method = CGI_METHOD_GET;
        encoding = CGI_ENCODING_URL;
        const char* query = getenv("QUERY_STRING");
        if (query == nullptr)
            return cgi_error = CGI_ERROR_NULL_QUERY;
        // Copied because the parser writes into its text and the string from getenv belongs to the
        // environment.
        if ((request_buffer = copy_of(query)) == nullptr)
            return cgi_error = CGI_ERROR_MEMORY;
        cgi_trace("cgi_query", request_buffer);
        return parse_url_encoded(request_buffer);
    }
    if (strcmp(request_method, "POST") == 0) {
        method = CGI_METHOD_POST;
        return parse_post();
    }
    method = CGI_METHOD_OTHER;
    return cgi_error = CGI_ERROR_UNKNOWN_METHOD;
}

} // namespace

// Resets the count and the error but not the table itself, so call free_form_input before parsing
// a second request.
int parse_form_input()
{
    cgi_error = 0;
    entry_count = 0;
    int result = parse_request();
    // Runs after a failed parse too, since entries read so far stay reachable. With null names and
    // values replaced by empty strings, find_entry can call strcmp without a check.
    for (int i = 0; i < entry_count; ++i) {
        if (entries[i].name == nullptr)
            entries[i].name = copy_of("");
        if (entries[i].value == nullptr)
            entries[i].value = copy_of("");
        if (entries[i].name == nullptr || entries[i].value == nullptr)
            return cgi_error = CGI_ERROR_MEMORY;
    }
    return result;
}

// Ends the life of each pointer that cgi_value, cgi_content_type and cgi_entry_at gave out. The
// reset to null and 0 makes a second call harmless.
void free_form_input()
{
    for (int i = 0; i < entry_count; ++i) {
        free(entries[i].name);
        free(entries[i].value);
        free(entries[i].content_type);
    }
    free(entries);
    free(request_buffer);
    entries = nullptr;
    request_buffer = nullptr;
    entry_count = entry_capacity = 0;
    method = 0;
    encoding = 0;
    cgi_error = 0;
}

// Linear search in request order, so with duplicate names the first one counts. The comparison is
// case-sensitive.
static const cgi_entry* find_entry(const char* name)
{
    for (int i = 0; i < entry_count; ++i)
        if (strcmp(entries[i].name, name) == 0)
            return &entries[i];
    return nullptr;
}

// The method is also CGI_METHOD_NONE before parsing and after free_form_input, so "x" comes back
// then as well. The string stays owned by the table.
const char* cgi_value(const char* name)
{
    if (method == CGI_METHOD_NONE)
        return "x";
    const cgi_entry* entry = find_entry(name);
    return entry ? entry->value : nullptr;
}

const char* cgi_content_type(const char* name)
{
    if (method == CGI_METHOD_NONE)
        return nullptr;
    const cgi_entry* entry = find_entry(name);
    return entry ? entry->content_type : nullptr;
}

// Uses declared_length because content_length turns an oversized body into -1. A missing or
// malformed length gives 0 here.
int cgi_body_over_limit() { return declared_length() > CGI_BODY_MAX; }
int cgi_method() { return method; }
int cgi_encoding() { return encoding; }
int cgi_entry_count() { return entry_count; }
const cgi_entry* cgi_entry_at(int index) { return index >= 0 && index < entry_count ? &entries[index] : nullptr; }

// Does not check its input; both characters must be hex digits, as url_unescape makes sure. For
// "4F" the digits are 4 and 70 - 55 = 15, giving 4 * 16 + 15 = 79, the letter O.
int hex_pair_value(char high, char low)
{
    auto digit = [](char c) { return c <= '@' ? c - '0' : toupper(static_cast<unsigned char>(c)) - 55; };
    return digit(high) * 16 + digit(low);
}

// Works in place: the output never gets ahead of the input because three characters shrink to one.
// An incomplete sequence such as "%4" at the end is copied as it is, the terminator failing the
// digit test. Output is not decoded again, so "%2541" gives "%41".
char* url_unescape(char* text)
{
    char* out = text;
    for (const char* in = text; *in; ++in) {
        if (in[0] == '%' && isxdigit(static_cast<unsigned char>(in[1])) &&
            isxdigit(static_cast<unsigned char>(in[2]))) {
            *out++ = static_cast<char>(hex_pair_value(in[1], in[2]));
            in += 2;
        } else {
            *out++ = *in;
        }
    }
    *out = 0;
    return text;
}

void plus_to_space(char* text)
{
    for (; *text; ++text)
        if (*text == '+')
            *text = ' ';
}

// Use the returned length, not strlen, for data that may contain zero bytes. A line longer than
// size - 1 is continued by the next call, and a result without a final line feed means a full
// buffer or the end of input.
int read_form_line(FILE* stream, char* buffer, int size)
{
    int length = 0;
    while (length < size - 1) {
        int c = getc(stream);
        if (c == EOF)
            break;
        buffer[length++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (size > 0)
        buffer[length] = 0;
    return length;
}

// Discards both arguments, so the calls in the parsers have no effect.
void cgi_trace(const char*, const char*) {}

const char* cgi_error_text(int number)
{
    return number >= 0 && number <= CGI_ERROR_LAST ? error_texts[number] : "";
}
