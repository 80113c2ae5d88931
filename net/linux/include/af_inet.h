// The AF_INET family: the operations the socket driver calls, the sock's
// life, local ports and the lookups of the input paths.
#pragma once
#include <stdint.h>
#include "net/linux/include/sock.h"
#include "prom/driverapi/KoralDriver.h"
#include "prom/driverapi/PromInterface.h"

constexpr int AF_INET = 2;

// The socket address record (IPv4).
struct sockaddr_in {
    uint16_t sin_family;
    uint16_t sin_port;  // network order
    uint32_t sin_addr;  // network order
    uint8_t sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16, "sockaddr_in is 16 bytes");

extern proto_ops inet_proto_ops;

int inetInit();
int inetStart();
void afinet_publish(PromInterface* area);

sock* get_sock(proto* prot, uint16_t num, uint32_t raddr, uint16_t rnum, uint32_t laddr);
sock* get_sock_raw(sock* sk, uint16_t num, uint32_t raddr, uint32_t laddr);
sock* get_sock_mcast(sock* sk, uint16_t num, uint32_t raddr, uint16_t rnum, uint32_t laddr);
void put_sock(uint16_t num, sock* sk);
void remove_sock(sock* sk);
void destroy_sock(sock* sk);
uint16_t get_new_socknum(proto* prot, uint16_t base);
int sk_inuse(proto* prot, int num);
int inet_autobind(sock* sk);
int def_callbackRead(sock* sk);
int def_callbackWrite(sock* sk);
int def_callbackState(sock* sk);

// Sets the port rotor back to its value at load (tests only).
void afinetResetForTest();

// The datagram protocols' send checks: the destination from the given
// address (at least 16 bytes, family 0 or 2, a port when `needsPort`) or,
// without one, the connected peer; 0 becomes the stack's own address, and a
// broadcast needs the sock's permission. 0 or a negated error.
int datagram_destination(sock* sk, const void* usin, int addr_len, bool needsPort, sockaddr_in* sin);
// A send buffer for `len` data bytes and headers, charged to the sock, which
// is marked as wanting to hear of write space; null with `err` set.
sk_buff* datagram_send_skb(sock* sk, int len, int* err);
