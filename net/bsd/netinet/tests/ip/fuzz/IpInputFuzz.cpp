// libFuzzer target: datagrams into IP input of the uncut Internet drivers
// (ICMP, UDP and raw IP behind it) on the test kernel, whose allocation is the host's malloc.
// Each datagram sits in an exact-length host buffer attached to an mbuf as
// external storage, so a read past it is caught. The first input byte picks
// the link-level marks (bit 0 broadcast, bit 1 multicast); the rest is the
// datagram. Answers go to an output function that frees them. Two UDP
// sockets share port 7 (the seeds' port), so datagrams are appended to a
// socket and broadcasts fan out to both; a raw socket of protocol 0 takes
// every datagram that reaches raw IP. Their queues are read after each input.
#include <stdint.h>
#include "net/bsd/netinet/igmp_var.h"
#include "net/bsd/netinet/in_join.h"
#include "net/bsd/netinet/in_rmx.h"
#include "net/bsd/netinet/ip_sockopt.h"
#include "net/bsd/netinet/tests/ip/fuzz/InetFuzzStack.h"
#include "net/bsd/sys/bsd_malloc.h"

namespace {
struct Stack : fuzzstack::InetFuzzStack {
    static constexpr u_short udpPort = 7;
    int udp[2] = {-1, -1};
    int raw = -1;

    Stack() {
        bindUdp();
        if ((raw = sock_ops.sock_socket(AF_INET, SOCK_RAW, 0)) < 0)
            __builtin_trap();
    }

    // Both sockets reuse the port; the second also asks for each datagram's
    // destination address, so its datagrams carry control data.
    void bindUdp() {
        int on = 1;
        for (int& s : udp) {
            s = sock_ops.sock_socket(AF_INET, SOCK_DGRAM, 0);
            struct sockaddr_in sin = in_sockaddr(INADDR_ANY, htons(udpPort));
            if (s < 0 || sock_ops.sock_setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
                sock_ops.sock_bind(s, &sin, sizeof sin) != 0)
                __builtin_trap();
        }
        if (sock_ops.sock_setsockopt(udp[1], IPPROTO_IP, IP_RECVDSTADDR, &on, sizeof on) != 0)
            __builtin_trap();
    }
    void drainSockets() {
        static char buffer[10000];
        for (int s : {udp[0], udp[1], raw}) {
            struct sockaddr_in from;
            int length = sizeof from;
            while (sock_ops.sock_recvfrom(s, buffer, sizeof buffer, MSG_DONTWAIT, &from, &length) >= 0)
                length = sizeof from;
        }
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Stack stack;
    if (size < 1)
        return 0;
    int marks = (data[0] & 1 ? M_BCAST : 0) | (data[0] & 2 ? M_MCAST : 0);
    data++;
    size--;
    try {
        stack.input(data, size, marks);
        ip_slowtimo();
        stack.drainSockets();
    } catch (const KernelReset& reset) {
        fuzzstack::trapOnReset(reset);
    }
    stack.kernel.printed.clear();
    return 0;
}
