// Captures what a call writes to descriptor 1.
#pragma once
#include <stdio.h>
#include <unistd.h>

#include <string>

template <typename Call>
std::string captured_stdout(Call call) {
    fflush(stdout);
    FILE* file = tmpfile();
    int saved = dup(1);
    dup2(fileno(file), 1);
    call();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    rewind(file);
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    fclose(file);
    return text;
}
