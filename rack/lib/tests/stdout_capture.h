// Captures what a call writes to descriptor 1 (or another descriptor).
#pragma once
#include <stdio.h>
#include <unistd.h>

#include <string>

template <typename Call>
std::string captured_descriptor(int fd, Call call) {
    // Flushed first, so that text buffered before the call goes to the real descriptor and not
    // into the capture.
    fflush(stdout);
    fflush(stderr);
    FILE* file = tmpfile();
    int saved = dup(fd);
    dup2(fileno(file), fd);
    call();
    // Must come before the descriptor is restored, or buffered output of the call would miss the
    // file.
    fflush(stdout);
    fflush(stderr);
    dup2(saved, fd);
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

template <typename Call>
std::string captured_stdout(Call call) {
    return captured_descriptor(1, call);
}
