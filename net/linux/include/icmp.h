// ICMP: the message header, the counters and the error table the transports
// read; IGMP's message header.
#pragma once
#include <stdint.h>

struct sk_buff;
struct device;
struct sock;

struct icmphdr {
    uint8_t type;
    uint8_t code;
    uint16_t checksum;
    union {
        struct {
            uint16_t id;
            uint16_t sequence;
        } echo;
        uint32_t gateway;
    } un;
};
static_assert(sizeof(icmphdr) == 8, "icmphdr is 8 bytes");

struct icmp_mib {
    uint32_t IcmpInMsgs, IcmpInErrors, IcmpInDestUnreachs, IcmpInTimeExcds, IcmpInParmProbs, IcmpInSrcQuenchs,
        IcmpInRedirects, IcmpInEchos, IcmpInEchoReps, IcmpInTimestamps, IcmpInTimestampReps, IcmpInAddrMasks,
        IcmpInAddrMaskReps, IcmpOutMsgs, IcmpOutErrors, IcmpOutDestUnreachs, IcmpOutTimeExcds, IcmpOutParmProbs,
        IcmpOutSrcQuenchs, IcmpOutRedirects, IcmpOutEchos, IcmpOutEchoReps, IcmpOutTimestamps,
        IcmpOutTimestampReps, IcmpOutAddrMasks, IcmpOutAddrMaskReps;
};
static_assert(sizeof(icmp_mib) == 26 * 4, "icmp_mib is 26 counters");

struct icmp_err {
    int err;
    unsigned fatal : 1;
};

enum : uint8_t {
    ICMP_ECHOREPLY = 0,
    ICMP_DEST_UNREACH = 3,
    ICMP_SOURCE_QUENCH = 4,
    ICMP_REDIRECT = 5,
    ICMP_ECHO = 8,
    ICMP_TIME_EXCEEDED = 11,
    ICMP_PARAMETERPROB = 12,
    ICMP_TIMESTAMP = 13,
    ICMP_TIMESTAMPREPLY = 14,
    ICMP_INFO_REQUEST = 15,
    ICMP_INFO_REPLY = 16,
    ICMP_ADDRESS = 17,
    ICMP_ADDRESSREPLY = 18,
};

extern icmp_mib icmp_statistics;
extern icmp_err icmp_err_convert[13];
int icmp_ioctl(sock* sk, int cmd, unsigned long arg);
// An ICMP error (type << 8 | code) for a datagram sock: source quench halves
// its congestion window (while above 1); another error stores the code's
// error number and reports it (only a fatal one when `fatalOnly`).
void icmp_sock_error(sock* sk, int err, bool fatalOnly);

struct igmphdr {
    uint8_t type;
    uint8_t code;
    uint16_t csum;
    uint32_t group;
};
static_assert(sizeof(igmphdr) == 8, "igmphdr is 8 bytes");

enum : uint8_t {
    IGMP_HOST_MEMBERSHIP_QUERY = 0x11,
    IGMP_HOST_MEMBERSHIP_REPORT = 0x12,
    IGMP_HOST_NEW_MEMBERSHIP_REPORT = 0x16,
    IGMP_HOST_LEAVE_MESSAGE = 0x17,
};

// The interface's querier version (type 1: version 2).
struct router_info {
    device* dev;
    int type;
    int time;
    router_info* next;
};

constexpr int IP_MAX_MEMBERSHIPS = 20;
struct ip_mc_socklist {
    uint32_t multiaddr[IP_MAX_MEMBERSHIPS];
    device* multidev[IP_MAX_MEMBERSHIPS];
};

extern router_info* router_info_head;
void ip_mc_filter_add(device* dev, uint32_t addr);
void ip_mc_filter_del(device* dev, uint32_t addr);
void ip_mc_inc_group(device* dev, uint32_t addr);
void ip_mc_dec_group(device* dev, uint32_t addr);
