// Captures what log_console writes: points the console device at a
// pseudo-terminal of the test and reads its other side.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "rack/lib/console_log.h"

class ConsoleCapture {
public:
    ConsoleCapture() {
        char name[64];
        if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0) {
            struct termios raw;
            tcgetattr(slave_, &raw);
            cfmakeraw(&raw);
            tcsetattr(slave_, TCSANOW, &raw);
            device_ = name;
            saved_ = console_device;
            console_device = device_.c_str();
        }
    }
    ~ConsoleCapture() {
        if (saved_)
            console_device = saved_;
        close(master_);
        close(slave_);
    }
    // Everything written so far (waits briefly for it to arrive).
    std::string text() {
        constexpr int settle_ms = 10;
        struct pollfd ready = {master_, POLLIN, 0};
        while (poll(&ready, 1, settle_ms) > 0) {
            char buffer[4096];
            ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0)
                break;
            text_.append(buffer, (size_t)got);
        }
        return text_;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string device_;
    std::string text_;
    const char* saved_ = nullptr;
};
