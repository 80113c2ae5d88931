// hosted_netboot_inet's socket services: any socket through the socket calls
// of "BsdSock" (the dds_socket library), as the stack's users call them.
//
//   socket FAMILY TYPE PROTO     answers the new socket
//   close S
//   setopt S LEVEL NAME VALUE    an integer option
//   getopt S LEVEL NAME          an integer option: "| VALUE" (the pending
//   error is 0xffff 0x1007) sockname S                   "| ADDR:PORT"
#include <string.h>
#include "net/bsd/socket/SocketOpTable.h"
#include "tests/e2e/hosted_netboot/NetbootServices.h"
#include "platform/hosted/prom/TestControl.h"

namespace NetbootServices {
namespace {

// The words from argv[1] on as numbers; false unless there are exactly n.
bool numbers(int argc, char** argv, int n, long* out) {
    if (argc != n + 1)
        return false;
    for (int i = 0; i < n; ++i)
        if (!number(argv[i + 1], &out[i]))
            return false;
    return true;
}

int socketService(int argc, char** argv) {
    long w[3];
    return numbers(argc, argv, 3, w) ? dds_socket(int(w[0]), int(w[1]), int(w[2])) : badArguments;
}

int closeService(int argc, char** argv) {
    long s;
    return numbers(argc, argv, 1, &s) ? dds_close(int(s)) : badArguments;
}

int setoptService(int argc, char** argv) {
    long w[4];
    if (!numbers(argc, argv, 4, w))
        return badArguments;
    int value = int(w[3]);
    return dds_setsockopt(int(w[0]), int(w[1]), int(w[2]), &value, sizeof value);
}

int getoptService(int argc, char** argv) {
    long w[3];
    if (!numbers(argc, argv, 3, w))
        return badArguments;
    int value = 0, length = sizeof value;
    int answer = dds_getsockopt(int(w[0]), int(w[1]), int(w[2]), &value, &length);
    if (answer >= 0)
        TestControl::reply("%d", value);
    return answer;
}

int socknameService(int argc, char** argv) {
    long s;
    if (!numbers(argc, argv, 1, &s))
        return badArguments;
    struct sockaddr_in at = {};
    int length = sizeof at;
    int answer = dds_getsockname(int(s), &at, &length);
    if (answer >= 0)
        TestControl::reply("%s", endpointText(at).c_str());
    return answer;
}

const TestControl::ServiceRecord records[] = {
    {"socket", socketService, "FAMILY TYPE PROTO"},
    {"close", closeService, "S"},
    {"setopt", setoptService, "S LEVEL NAME VALUE"},
    {"getopt", getoptService, "S LEVEL NAME"},
    {"sockname", socknameService, "S"},
};

}  // namespace
}  // namespace NetbootServices
