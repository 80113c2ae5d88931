/*
 * Opens the tun device and binds the descriptor to the named tap, closing it again if the binding
 * fails.
 */
#include "platform/hosted/TapDevice.h"
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

int tapAttach(const char* ifname, const char** why) {
    int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = strerror(errno);
        return -1;
    }
    struct ifreq request;
    memset(&request, 0, sizeof request);
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    // The zeroed request keeps its last byte, so a longer name is cut to 15 characters and stays
    // terminated.
    strncpy(request.ifr_name, ifname, IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &request) < 0) {
        *why = strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}
