// libFuzzer target: routing messages written into a routing socket of the
// uncut stack on the test kernel, whose allocation is the host's malloc, so
// a read past a copied message or a route is caught. An input is a list of
// records (2-byte little-endian length, then the message). After each input
// every route is deleted and the interface route of "eth0" added again.
#include <string.h>
#include "net/bsd/routing/tests/fuzz/FuzzStack.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsddrv/tests/testdomain/TestEth0.h"

namespace {
struct Stack : fuzzstack::FuzzStack {
    TestEth0 eth0;
    int sender = -1, listener = -1;

    Stack() {
        testdomain.dom_rtattach = _rn_inithead;
        testdomain.dom_rtoffset = 32;
        testdomain.dom_maxrtkey = sizeof(struct sockaddr_in);
        route(&testdomain);
        eth0.attach();
        sender = sock_ops.sock_socket(AF_ROUTE, SOCK_RAW, 0);
        listener = sock_ops.sock_socket(AF_ROUTE, SOCK_RAW, 0);
    }

    void drain(int s) {
        static char buffer[4096];
        while (sock_ops.sock_recvfrom(s, buffer, sizeof buffer, 0, nullptr, nullptr) > 0) {
        }
    }

    // One route at a time: a delete may take other routes (clones) with it.
    static int firstRoute(struct radix_node* rn, void* found) {
        *static_cast<struct rtentry**>(found) = reinterpret_cast<struct rtentry*>(rn);
        return 1;
    }
    void reset() {
        struct radix_node_head* rnh = rt_tables[AF_INET];
        // Every route must go by its own key, mask and flags; one that
        // does not is a broken table, not a reason to spin.
        for (struct rtentry* rt = nullptr; rnh->rnh_walktree(rnh, firstRoute, &rt), rt; rt = nullptr)
            if (_rtrequest(RTM_DELETE, rt_key(rt), rt->rt_gateway, rt_mask(rt), rt->rt_flags, nullptr) != 0)
                __builtin_trap();
        _rtinit(&eth0.record, RTM_ADD, 0);
        drain(sender);
        drain(listener);
        kernel.printed.clear();
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Stack stack;
    while (size >= 2) {
        size_t length = data[0] | data[1] << 8;
        data += 2;
        size -= 2;
        if (length > size)
            length = size;
        try {
            sock_ops.sock_sendto(stack.sender, data, int(length), 0, nullptr, 0);
        } catch (const KernelReset& reset) {
            fuzzstack::trapOnReset(reset);
        }
        data += length;
        size -= length;
    }
    stack.reset();
    return 0;
}
