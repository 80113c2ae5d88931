// libFuzzer target: one UPS answer on the serial line for a polled variable.
// Input: a byte for the model (bit 0: NetPro, else APC), a byte for the
// variable, a byte for the line, then the bytes the UPS sends, which reach
// the parser through a socket standing in for the line.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "rack/lib/console_log.h"
#include "rack/lib/ups_protocol.h"

namespace {

constexpr size_t header_size = 3;

// Every text of the block ends inside its field.
void check_texts(const ups_status& status) {
    if (strnlen(status.manufacturer, sizeof status.manufacturer) == sizeof status.manufacturer ||
        strnlen(status.model_name, sizeof status.model_name) == sizeof status.model_name ||
        strnlen(status.serial_number, sizeof status.serial_number) == sizeof status.serial_number ||
        strnlen(status.software_version, sizeof status.software_version) == sizeof status.software_version ||
        strnlen(status.identity, sizeof status.identity) == sizeof status.identity ||
        strnlen(status.answer, sizeof status.answer) == sizeof status.answer ||
        strnlen(status.query, sizeof status.query) == sizeof status.query)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    console_device = "/dev/null";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < header_size)
        return 0;
    int line_ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, line_ends) != 0)
        abort();
    auto status = std::make_unique<ups_status>();
    ups_reset_status(status.get(), data[0] & 1 ? AUX_NETPRO_UPS : AUX_APC_SMARTUPS);
    aux_device record{};
    record.fd = line_ends[0];
    int variable = data[1] % UPS_POLL_END;
    int line = data[2] % UPS_LINES;
    ups_query_var(status.get(), variable, &record);
    size_t answer = size - header_size;
    if (answer && write(line_ends[1], data + header_size, answer) != (ssize_t)answer)
        abort();
    shutdown(line_ends[1], SHUT_WR);  // the line falls silent
    int result = ups_parse_reply(status.get(), &record, line);
    if (result < -2 || result > 0)
        abort();
    check_texts(*status);
    close(line_ends[0]);
    close(line_ends[1]);
    return 0;
}
