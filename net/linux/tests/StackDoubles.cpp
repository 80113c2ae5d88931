#include "net/linux/tests/StackDoubles.h"
#include <string.h>
#include <algorithm>
#include "net/linux/include/protocol.h"
#include "prom/driverapi/OsErrno.h"

namespace doubles {

namespace {
State current;
int handedOut;

constexpr unsigned bufferBytes = 4096;
constexpr unsigned headroom = 34;

void giveBack(NetMsg* msg) {
    --handedOut;
    ++current.freeBuffers;
    delete[] reinterpret_cast<uint8_t*>(msg);
}

void record(const std::string& call) { current.calls.push_back(call); }
std::string name(sock* sk) { return sk->prot ? sk->prot->name : "?"; }

void close_double(sock* sk, int timeout) {
    record("close " + name(sk) + " " + std::to_string(timeout));
    if (sk->protocol != 6)
        sk->state = TCP_CLOSE;
}
int write_double(sock* sk, const unsigned char*, int len, int, unsigned) {
    sk->lastLen = uint32_t(len);
    current.writes.push_back(len);
    return len;
}
int sendto_double(sock* sk, const unsigned char* from, int len, int noblock, unsigned flags, const void*, int) {
    return write_double(sk, from, len, noblock, flags);
}
int recvfrom_double(sock* sk, unsigned char* to, int len, int, unsigned flags, void*, int*) {
    int err = 0;
    sk_buff* skb = skb_recv_datagram(sk, flags, &err);
    if (!skb)
        return err;
    int copied = int(skb->len) < len ? int(skb->len) : len;
    skb_copy_datagram(skb, 0, to, copied);
    skb_free_datagram(skb);
    release_sock(sk);
    return copied;
}
int udp_connect_double(sock* sk, const void* usin, int) {
    sockaddr_in sin;
    memcpy(&sin, usin, sizeof sin);
    sk->daddr = sin.sin_addr;
    sk->dummy_th.dest = sin.sin_port;
    sk->state = TCP_ESTABLISHED;
    return 0;
}
int tcp_connect_double(sock* sk, const void* usin, int) {
    sockaddr_in sin;
    memcpy(&sin, usin, sizeof sin);
    sk->daddr = sin.sin_addr;
    sk->dummy_th.dest = sin.sin_port;
    sk->state = uint8_t(current.tcpConnectState);
    return 0;
}
int tcp_accept_double(sock*, sock** newsk) {
    if (current.acceptResult == 0)
        *newsk = current.acceptSock;
    return current.acceptResult;
}
void retransmit_double(sock* sk, int) {
    ++sk->retransmits;
    record("retransmit");
}
int raw_init_double(sock*) { return current.rawInitResult; }

#define GENERIC_BUFFER_OPS sock_wmalloc, sock_rmalloc, sock_wfree, sock_rfree, sock_rspace, sock_wspace

}  // namespace

State& state() { return current; }

void reset() {
    current = State{};
    handedOut = 0;
}

int buffersOut() { return handedOut; }

NetMsg* chain(const std::vector<unsigned>& lengths) {
    NetMsg* head = nullptr;
    NetMsg** tail = &head;
    for (unsigned length : lengths) {
        NetMsg* msg = dev_allocate(int(length));
        *tail = msg;
        tail = &msg->next;
    }
    return head;
}

int queueDatagram(sock* sk, unsigned length, uint8_t seed) {
    sk_buff* skb = alloc_skb();
    skb->msgbuf = chain({length});
    for (unsigned i = 0; i < length; ++i)
        skb->msgbuf->data[i] = uint8_t(seed + i);
    skb->h.raw = skb->msgbuf->data;
    skb->len = length;
    skb->mem_len = length;
    skb->free = FREE_AFTER;
    int result = sock_queue_rcv_skb(sk, skb);
    if (result)
        kfree_skb(skb, 1);
    return result;
}

}  // namespace doubles

using doubles::current;

// Transport tables.
proto tcp_prot = {GENERIC_BUFFER_OPS, doubles::close_double, doubles::write_double, doubles::sendto_double,
                  doubles::recvfrom_double, nullptr, doubles::tcp_connect_double, doubles::tcp_accept_double,
                  nullptr, doubles::retransmit_double, nullptr, nullptr, nullptr, datagram_select, nullptr,
                  nullptr, nullptr, nullptr, nullptr, 128, 0, {}, "TCP", 0, 0};
proto udp_prot = {GENERIC_BUFFER_OPS, doubles::close_double, doubles::write_double, doubles::sendto_double,
                  doubles::recvfrom_double, nullptr, doubles::udp_connect_double, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, datagram_select, nullptr, nullptr, nullptr, nullptr, nullptr,
                  128, 0, {}, "UDP", 0, 0};
proto raw_prot = {GENERIC_BUFFER_OPS, doubles::close_double, doubles::write_double, doubles::sendto_double,
                  doubles::recvfrom_double, nullptr, doubles::udp_connect_double, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, datagram_select, nullptr, doubles::raw_init_double, nullptr,
                  nullptr, nullptr, 128, 0, {}, "RAW", 0, 0};

// Device layer.
void dev_init() { doubles::record("dev_init"); }
NetMsg* dev_allocate(int size) {
    if (current.freeBuffers <= 0 || size > int(doubles::bufferBytes))
        return nullptr;
    --current.freeBuffers;
    ++doubles::handedOut;
    auto* block = new uint8_t[sizeof(NetMsg) + doubles::headroom + doubles::bufferBytes]();
    auto* msg = reinterpret_cast<NetMsg*>(block);
    msg->deallocate = doubles::giveBack;
    msg->data = block + sizeof(NetMsg) + doubles::headroom;
    msg->len = uint32_t(size);
    return msg;
}
int dev_bufcheck(sock*, int size) {
    current.bufchecks.push_back(size);
    return size <= current.bufcheckBytes;
}
int dev_ioctl(unsigned cmd, void*) {
    current.ioctls.push_back(cmd);
    return 0;
}
int ip_chk_addr(uint32_t addr) {
    if (std::find(current.ownAddresses.begin(), current.ownAddresses.end(), addr) != current.ownAddresses.end())
        return IS_MYADDR;
    return (addr & 0xF0) == 0xE0 ? IS_MULTICAST : 0;  // network order: first byte 224..239
}
uint32_t ip_my_addr() { return current.myAddr; }

// Protocol list, IP, ARP, routes, multicast and TCP.
namespace {
inet_protocol tcp_protocol = {nullptr, nullptr, nullptr, nullptr, 6, 0, nullptr, "TCP"};
inet_protocol udp_protocol = {nullptr, nullptr, nullptr, &tcp_protocol, 17, 0, nullptr, "UDP"};
inet_protocol icmp_protocol = {nullptr, nullptr, nullptr, &udp_protocol, 1, 0, nullptr, "ICMP"};
inet_protocol igmp_protocol = {nullptr, nullptr, nullptr, &icmp_protocol, 2, 0, nullptr, "IGMP"};
}  // namespace
inet_protocol* inet_protocol_base = &igmp_protocol;
void inet_init_protocol() { doubles::record("inet_init_protocol"); }
void inet_add_protocol(inet_protocol* prot) {
    doubles::record(std::string("add ") + prot->name);
}
void arp_init() { doubles::record("arp_init"); }
void ip_init() { doubles::record("ip_init"); }
void tcp_init() { doubles::record("tcp_init"); }
int ip_rt_ioctl(unsigned cmd, void*) {
    current.ioctls.push_back(cmd);
    return 0;
}
int arp_ioctl(unsigned cmd, void*) {
    current.ioctls.push_back(cmd);
    return 0;
}
void arp_destroy(uint32_t, int) { doubles::record("arp_destroy"); }
void ip_route_check(uint32_t) { doubles::record("route_check"); }
void ip_mc_drop_socket(sock*) {}
void tcp_send_probe0(sock* sk) { current.probes.push_back(sk); }

void configIP(void*) { ++current.configIpPosts; }
