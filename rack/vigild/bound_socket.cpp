/*
 * Opens an IPv4 socket in one pass of create, bind and read-back, closing it again when a later
 * step fails.
 */
#include "rack/vigild/bound_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int open_bound_socket(int type, int port) {
    int sock = socket(AF_INET, type, 0);
    if (sock < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // The length is both input and result: getsockname needs the buffer's size on entry.
    socklen_t length = sizeof local;
    if (bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 ||
        getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length) < 0) {
        close(sock);
        return -1;
    }
    return sock;
}
