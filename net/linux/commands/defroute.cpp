// The ported route command: parses "add" arguments into a route request and
// hands it to the stack's route table through SIOCADDRT.
#include <string.h>
#include "net/linux/commands/ap.h"
#include "net/linux/include/route.h"
#include "prom/boot/BootpHooks.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {

// Turns the words of a route command into one route request and sends it over a datagram socket.
// route handles the options, opens the socket in skfd and closes it again, while rt_add parses the
// rest and relies on that socket being open. The target decides between a network and a host route
// unless -net or -host is given. Checks that involve several options run after the last word, so
// options may come in any order.
int opt_n, opt_v;
int skfd = -1;

void reserror(const char*) { Koral_driverPrintf("route: Resolver error\n"); }

// 1 for a network, 0 for a host, -1 when unreadable.
int resolve(const char* name, sockaddr_in* sin) {
    memset(sin, 0, sizeof *sin);
    sin->sin_family = 2;
    if (strcmp(name, "default") == 0)
        return 1;
    sockaddr_gen address;
    if (inetInput(name, &address) < 0)
        return -1;
    memcpy(&sin->sin_addr, address.sa_data + 2, 4);
    return (sin->sin_addr >> 24) == 0 ? 1 : 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads an address option; -1 after the resolver line when unreadable.
int read_option_address(const char* text, sockaddr_in* into, int* kind) {
    *kind = resolve(text, into);
    if (*kind < 0) {
        reserror(text);
        return -1;
    }
    return 0;
}

// Returns 0 when the route was added and -1 for a bad argument or a refused request. The argument
// list must end with a null pointer.
int rt_add(char** args) {
    rtentry rt{};
    int forced = -1;  // 1 network, 0 host
    if (*args && strcmp(*args, "-net") == 0) {
        forced = 1;
        ++args;
    } else if (*args && strcmp(*args, "-host") == 0) {
        forced = 0;
        ++args;
    }
    if (!*args)
        return -1;
    const char* target = *args++;
    int isnet = resolve(target, &rt.rt_dst);
    if (isnet < 0) {
        reserror(target);
        return -1;
    }
    // An explicit -net or -host overrides the guess made from the last octet.
    if (forced >= 0)
        isnet = forced;
    rt.rt_flags = RTF_UP;
    if (!isnet)
        rt.rt_flags |= RTF_HOST;

    bool haveMask = false, haveGateway = false;
    while (*args) {
        const char* word = *args++;
        if (strcmp(word, "metric") == 0) {
            // The value must start with a digit, but it does not enter the request.
            if (!*args || !isDigit(**args))
                return -1;
            if (opt_v)
                Koral_driverPrintf("metric %d ignored\n", readDecimal(*args));
            ++args;
        } else if (strcmp(word, "netmask") == 0) {
            // A second netmask is refused once a nonzero one has been read.
            if (!*args || (haveMask && rt.rt_genmask.sin_addr))
                return -1;
            int kind;
            rt.rt_genmask = sockaddr_in{};
            if (read_option_address(*args++, &rt.rt_genmask, &kind) < 0)
                return -1;
            haveMask = true;
        } else if (strcmp(word, "gw") == 0 || strcmp(word, "gateway") == 0) {
            if (!*args || haveGateway)
                return -1;
            int kind;
            const char* text = *args++;
            if (read_option_address(text, &rt.rt_gateway, &kind) < 0)
                return -1;
            // A gateway ending in 0, or "default", reads as a network and is refused.
            if (kind == 1) {
                Koral_driverPrintf("%s: cannot use a NETWORK as gateway!\n", text);
                return -1;
            }
            haveGateway = true;
            rt.rt_flags |= RTF_GATEWAY;
        } else if (strcmp(word, "mss") == 0) {
            if (!*args)
                return -1;
            rt.rt_flags |= RTF_MSS;
            rt.rt_mss = uint32_t(readDecimal(*args++));
            // The value is unsigned by now, so this test also catches negative input: -1 has
            // become 4294967295.
            if (rt.rt_mss < 64 || rt.rt_mss > 32768) {
                Koral_driverPrintf("Invalid MSS.\n");
                return -1;
            }
        } else if (strcmp(word, "window") == 0) {
            if (!*args)
                return -1;
            rt.rt_flags |= RTF_WINDOW;
            rt.rt_window = uint32_t(readDecimal(*args++));
            if (rt.rt_window < 128 || rt.rt_window > 32768) {
                Koral_driverPrintf("Invalid window.\n");
                return -1;
            }
        } else if (strcmp(word, "device") == 0 || strcmp(word, "dev") == 0) {
            if (!*args || rt.rt_dev)
                return -1;
            // The request points at the argument text itself, which must stay in place until the
            // ioctl returns.
            rt.rt_dev = *args++;
        } else if (!*args && !rt.rt_dev) {
            // A word that fits no option is taken as the device if it is the last one and no
            // device was named.
            rt.rt_dev = const_cast<char*>(word);
        } else {
            return -1;
        }
    }

    if (haveMask) {
        uint32_t mask = rt.rt_genmask.sin_addr;
        if (rt.rt_flags & RTF_HOST) {
            Koral_driverPrintf("route: netmask doesn't make sense with host route\n");
            return -1;
        }
        if (!ip_mask_contiguous(mask)) {
            Koral_driverPrintf("route: bogus netmask %s\n", inetAddrPrint(reinterpret_cast<sockaddr_gen*>(&rt.rt_genmask), 1));
            return -1;
        }
        if (rt.rt_dst.sin_addr & ~mask) {
            Koral_driverPrintf("route: netmask doesn't match route address\n");
            return -1;
        }
    }
    if (KoralDriverSocket_ioctl(skfd, SIOCADDRT, &rt) < 0) {
        Koral_driverPrintf("SIOCADDRT: %s\n", "Error when adding route");
        return -1;
    }
    return 0;
}

}  // namespace

int route(int, char** argv) {
    opt_n = opt_v = 0;
    skfd = -1;
    char** args = argv + 1;
    // Option letters may be combined in one word, and unknown ones are skipped.
    for (; *args && (*args)[0] == '-'; ++args)
        for (const char* c = *args + 1; *c; ++c) {
            if (*c == 'n')
                opt_n = 1;
            else if (*c == 'v')
                opt_v = 1;
        }
    // Without a command there is nothing to do, and no socket is opened.
    if (!*args)
        return 0;
    bool add = strcmp(*args, "add") == 0;
    if (!add && strcmp(*args, "del") != 0)
        return -1;
    skfd = KoralDriverSocket_socket(2, 2, 0);
    if (skfd < 0) {
        Koral_driverPrintf("route: could not create socket, rc: %d\n", skfd);
        return -1;
    }
    // Deleting is not offered: "del" answers -1 like a failed add.
    int result = add ? rt_add(args + 1) : -1;
    KoralDriverSocket_close(skfd);
    return result < 0 ? -1 : 0;
}
