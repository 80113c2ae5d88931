/*
 * Boots the PROM kernel inside this process in a fixed sequence. The options are parsed in full
 * before the board is touched; then the tap choices are handed over, the kernel is powered on and
 * its drivers published, and the --promdb texts are stored. Interrupts are unmasked and real time
 * is switched on after that, and the boot administrator runs last, once the image loader is set.
 */
#include "platform/hosted/prom/HostedPromProgram.h"
#include <stdio.h>
#include <string.h>
#include <string>
#include <utility>
#include <vector>
#include "platform/hosted/HostedBoard.h"
#include "platform/hosted/HostedPorts.h"
#include "platform/hosted/HostedUart.h"
#include "platform/hosted/prom/TapPorts.h"
#include "platform/hosted/prom/TestControl.h"
#include "prom/kernel/StartupSteps.h"

namespace HostedPromProgram {
namespace {

struct Options {
    std::vector<TapPorts::PortChoice> taps;
    std::vector<std::pair<std::string, std::string>> promDb;
    bool held = false;
};

bool parse(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--hold") {
            options->held = true;
        } else if (option == "--tap" && i + 1 < argc) {
            TapPorts::PortChoice choice;
            // The count of taps so far is the port's index, from which a tap without a MAC gets
            // its default address.
            if (!TapPorts::parse(argv[++i], unsigned(options->taps.size()), &choice))
                return false;
            options->taps.push_back(choice);
        } else if (option == "--promdb" && i + 1 < argc) {
            const char* text = argv[++i];
            // Splits at the first equals sign, so "A=B=C" stores "B=C" under "A". An empty key is
            // refused, an empty text is accepted.
            const char* equals = strchr(text, '=');
            if (!equals || equals == text)
                return false;
            options->promDb.emplace_back(std::string(text, equals), std::string(equals + 1));
        } else {
            // Also reached by --tap or --promdb as the last word, since their tests require a
            // following argument.
            return false;
        }
    }
    return true;
}

PromInterface area;
VexMemory segment;

}  // namespace

int run(int argc, char** argv, const HostedProm::Memory& memory, void (*loader)()) {
    Options options;
    if (!parse(argc, argv, &options)) {
        fprintf(stderr, "usage: %s [--tap TAP[,MAC]]... [--promdb KEY=TEXT]... [--hold]\n", argv[0]);
        return 2;
    }
    // Has to precede powerOnAndPublish(): the publish record creates its ports from this list, and
    // a later call would leave the kernel without them.
    TapPorts::configure(options.taps);
    HostedUart::attach();
    HostedPorts::setConsoleEcho(true);
    area.cpuRevision = "hosted";
    area.mmuRevision = "hosted";
    area.boardRevision = "hosted";
    HostedProm::powerOnAndPublish(area, segment, memory);
    for (auto& [key, text] : options.promDb) {
        std::vector<char> value(text.begin(), text.end());
        // putStr() is given no length, so the text carries its own terminator.
        value.push_back(0);
        PromDb::putStr(key.c_str(), value.data());
    }
    Exception::unmask_all_ext_interrupts();
    HostedBoard::useRealTime(true);
    HostedBoard::holdClock(options.held);
    loadableImageLoader = loader ? loader : TestControl::serve;
    BootAdm::execute();
    return 0;
}

}  // namespace HostedPromProgram
