// The stack on the hosted board with test Ethernet ports bound through the
// device layer, and helpers for interface ioctls and frames.
#pragma once
#include <string.h>
#include <string>
#include <vector>
#include "net/linux/include/netdevice.h"
#include "net/linux/tests/MinbootStackFixture.h"
#include "net/linux/tests/TestEthernet.h"

constexpr uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

class DeviceLayer : public MinbootStack {
public:
    // A published test port, reset (its publication's console line dropped).
    static testeth::Port& port(const std::string& name) {
        testeth::Port& p = testeth::port(name);
        clearConsole();
        return p;
    }

    // Binds a test port as the stack's "add" does.
    device* bind(testeth::Port& port) {
        EXPECT_EQ(dev_ioctl(SIOCSIFADEV, const_cast<char*>(port.name.c_str())), 0);
        return dev_get(port.name.c_str());
    }

    static ifreq request(const char* name, uint32_t addr = 0) {
        ifreq ifr{};
        strcpy(ifr.ifr_ifrn.ifrn_name, name);
        ifr.ifr_ifru.ifru_addr.sa_family = 2;
        memcpy(ifr.ifr_ifru.ifru_addr.sa_data + 2, &addr, 4);
        return ifr;
    }
    static int setAddress(const char* name, unsigned cmd, uint32_t addr) {
        ifreq ifr = request(name, addr);
        return dev_ioctl(cmd, &ifr);
    }
    static uint32_t getAddress(const char* name, unsigned cmd) {
        ifreq ifr = request(name);
        EXPECT_EQ(dev_ioctl(cmd, &ifr), 0);
        uint32_t addr;
        memcpy(&addr, ifr.ifr_ifru.ifru_addr.sa_data + 2, 4);
        return addr;
    }

    static std::vector<uint8_t> frame(uint16_t type, unsigned payload, const uint8_t* dest = testeth::mac) {
        std::vector<uint8_t> f(14 + payload, 0x5A);
        memcpy(f.data(), dest, 6);
        f[12] = uint8_t(type >> 8);
        f[13] = uint8_t(type);
        return f;
    }

    // A frame owned by the stack, link header built, ready to send.
    static sk_buff* outgoing(unsigned length, uint8_t seed) {
        sk_buff* skb = alloc_skb();
        skb->msgbuf = dev_allocate(int(length));
        memset(skb->msgbuf->data, seed, length);
        skb->len = skb->mem_len = length;
        skb->free = FREE_AFTER;
        skb->arp = 1;
        return skb;
    }
};
