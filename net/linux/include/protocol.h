// The IP protocol handler record and the protocol table's entries.
#pragma once
#include <stdint.h>

// Ties protocol numbers to the callbacks that take their packets and errors, in records that chain
// through next.
struct sk_buff;
struct device;
struct options;

// The callbacks receive the record itself last, so one function can serve several records.
struct inet_protocol {
    int (*handler)(sk_buff* skb, device* dev, options* opt, uint32_t daddr, unsigned short len, uint32_t saddr,
                   int redo, inet_protocol* protocol);
    int (*frag_handler)(sk_buff* skb, device* dev, options* opt, uint32_t daddr, unsigned short len,
                        uint32_t saddr, int redo, inet_protocol* protocol);
    void (*err_handler)(int type, int code, unsigned char* header, uint32_t daddr, uint32_t saddr,
                        inet_protocol* protocol);
    inet_protocol* next;
    unsigned char protocol;
    // One bit wide: storing 2 would leave 0.
    unsigned char copy : 1;
    void* data;
    const char* name;
};

// Protocol numbers run to 255, so a number cannot index the table directly.
constexpr int MAX_INET_PROTOS = 32;
extern inet_protocol* inet_protos[MAX_INET_PROTOS];
extern inet_protocol* inet_protocol_base;
void inet_init_protocol();
void inet_add_protocol(inet_protocol* prot);
inet_protocol* inet_get_protocol(unsigned char number);
int inet_del_protocol(inet_protocol* prot);
