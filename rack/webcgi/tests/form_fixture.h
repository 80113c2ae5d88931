// A CGI request for the form parser: environment variables and a body on stdin.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "rack/webcgi/cgi_form.h"

inline void clear_cgi_environment()
{
    for (const char* name : {"REQUEST_METHOD", "QUERY_STRING", "CONTENT_TYPE", "CONTENT_LENGTH", "HTTP_COOKIE",
                             "HTTP_REFERER"})
        unsetenv(name);
}

// Sets the variables (a null value leaves one unset) and the body, then parses.
inline int parse_request(std::initializer_list<std::pair<const char*, const char*>> variables,
                         const std::string& body = "")
{
    free_form_input();
    clear_cgi_environment();
    for (const auto& [name, value] : variables)
        if (value)
            setenv(name, value, 1);
    char path[] = "/tmp/webcgi-bodyXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size()))
        abort();
    close(fd);
    if (freopen(path, "r", stdin) == nullptr)
        abort();
    unlink(path);
    return parse_form_input();
}
