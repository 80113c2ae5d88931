// libFuzzer target of the form parser. Input: environment lines NAME=value
// (REQUEST_METHOD, QUERY_STRING, CONTENT_TYPE, CONTENT_LENGTH, HTTP_COOKIE),
// a NUL byte, then the body read from standard input. The variables are the
// harness's own strings put in the environment (setenv would keep a copy of
// every value ever set), taken out again before the next input.
#include "rack/webcgi/cgi_form.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

static const char* const variables[] = {"REQUEST_METHOD", "QUERY_STRING", "CONTENT_TYPE", "CONTENT_LENGTH",
                                        "HTTP_COOKIE"};
static constexpr size_t variableCount = sizeof variables / sizeof variables[0];
static std::string entries[variableCount];  // "NAME=value", in the environment while set

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* split = static_cast<const uint8_t*>(memchr(data, 0, size));
    size_t header = split ? static_cast<size_t>(split - data) : size;
    std::string environment(reinterpret_cast<const char*>(data), header);
    for (const char* name : variables)
        unsetenv(name);  // before its entry string changes
    size_t start = 0;
    while (start < environment.size()) {
        size_t end = environment.find('\n', start);
        if (end == std::string::npos)
            end = environment.size();
        std::string line = environment.substr(start, end - start);
        size_t equals = line.find('=');
        for (size_t i = 0; i < variableCount; ++i)
            if (equals != std::string::npos && line.compare(0, equals, variables[i]) == 0) {
                unsetenv(variables[i]);
                entries[i] = line;
                putenv(&entries[i][0]);
            }
        start = end + 1;
    }
    const uint8_t* body = split ? split + 1 : data + size;
    size_t body_size = data + size - body;
    static char empty[1];
    FILE* saved = stdin;
    stdin = fmemopen(body_size ? const_cast<uint8_t*>(body) : reinterpret_cast<uint8_t*>(empty),
                     body_size ? body_size : 1, "r");
    if (stdin == nullptr) {
        stdin = saved;
        return 0;
    }
    if (body_size == 0)
        getc(stdin);
    parse_form_input();
    for (int i = 0; i < cgi_entry_count(); ++i) {
        const cgi_entry* entry = cgi_entry_at(i);
        if (cgi_value(entry->name) == nullptr || cgi_content_type(entry->name) == nullptr)
            abort();
    }
    cgi_bool("a", 0);
    cgi_int("a");
    free(cookie_value("a"));
    fclose(stdin);
    stdin = saved;
    free_form_input();
    return 0;
}
