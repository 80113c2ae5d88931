// Getters and page helpers of the form library that webcgi does not call.
#include "rack/webcgi/cgi_form.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

// The value of a field read with a scanf format, else the error and 0.
template <typename Number>
static Number scanned_value(const char* name, const char* format, int error)
{
    const char* value = cgi_value(name);
    Number number;
    // Number must be the type the format writes: int for "%d", double for "%lf". sscanf accepts a
    // leading number, so "12abc" reads as 12 without an error.
    if (value == nullptr || sscanf(value, format, &number) != 1) {
        cgi_error = error;
        return 0;
    }
    return number;
}

// 0 can be a real value or a failure. To tell them apart, clear cgi_error before the call and test
// it afterwards.
int cgi_int(const char* name) { return scanned_value<int>(name, "%d", CGI_ERROR_NOT_INTEGER); }

double cgi_double(const char* name) { return scanned_value<double>(name, "%lf", CGI_ERROR_NOT_DOUBLE); }

// Ignores case. A missing or empty field gives the default without an error, while a text outside
// both lists, such as "1", gives the default and sets CGI_ERROR_NOT_BOOLEAN.
int cgi_bool(const char* name, int default_value)
{
    const char* value = cgi_value(name);
    if (value == nullptr || *value == 0)
        return default_value;
    for (const char* word : {"yes", "on", "true"})
        if (strcasecmp(value, word) == 0)
            return 1;
    for (const char* word : {"no", "off", "false"})
        if (strcasecmp(value, word) == 0)
            return 0;
    cgi_error = CGI_ERROR_NOT_BOOLEAN;
    return default_value;
}

// Returns a malloc'd copy that the caller must free, or null with cgi_error set. With "a=1; bc=23"
// and the name "bc", the first part fails on the name length; the second is 5 long, so the value
// has 5 - 2 - 1 = 2 characters, "23".
char* cookie_value(const char* name)
{
    const char* cookies = getenv("HTTP_COOKIE");
    if (cookies == nullptr) {
        cgi_error = CGI_ERROR_NO_COOKIES;
        return nullptr;
    }
    size_t name_length = strlen(name);
    const char* part = cookies;
    while (*part) {
        const char* end = strchr(part, ';');
        size_t part_length = end ? static_cast<size_t>(end - part) : strlen(part);
        // The search is bounded by the part, so a cookie without '=' cannot borrow one from the
        // next. Only the first '=' divides, and later ones stay in the value.
        const char* equals = static_cast<const char*>(memchr(part, '=', part_length));
        if (equals && static_cast<size_t>(equals - part) == name_length && memcmp(part, name, name_length) == 0) {
            size_t value_length = part_length - name_length - 1;
            char* value = static_cast<char*>(malloc(value_length + 1));
            if (value == nullptr) {
                cgi_error = CGI_ERROR_MEMORY;
                return nullptr;
            }
            memcpy(value, equals + 1, value_length);
            value[value_length] = 0;
            return value;
        }
        if (end == nullptr)
            break;
        part = end + 1;
        if (*part)
            ++part; // the blank after ';'
    }
    cgi_error = CGI_ERROR_COOKIE_NOT_FOUND;
    return nullptr;
}

int dump_file(const char* path)
{
    FILE* file = fopen(path, "r");
    if (file == nullptr)
        return cgi_error = CGI_ERROR_FILE;
    // An int, so that a 0xFF byte in the file is not taken for EOF.
    int c;
    while ((c = getc(file)) != EOF)
        putchar(c);
    fclose(file);
    return 0;
}

void dump_file_or_exit(const char* path)
{
    if (dump_file(path) != 0) {
        // errno still describes the failed fopen, the one failure that dump_file reports.
        printf("Can't open %s - %s\n", path, strerror(errno));
        exit(0);
    }
}

// Does not return; exit flushes what was printed and ends the process with status 0.
void error_page(const char* text)
{
    printf("<h1>Error</h1>\n");
    printf("%s\n", text);
    exit(0);
}

int valid_email(const char* text)
{
    size_t length = strlen(text);
    if (length == 0 || text[0] == '@' || text[0] == '.' || text[length - 1] == '@' || text[length - 1] == '.')
        return 0;
    const char* at = strchr(text, '@');
    if (at == nullptr || strchr(at + 1, '@') || strchr(at + 1, '.') == nullptr)
        return 0;
    for (const char* p = text; *p; ++p)
        if (!isalnum(static_cast<unsigned char>(*p)) && !strchr(".@_-", *p))
            return 0;
    return 1;
}
