// IGMP version 2 host reports (sent only).
#pragma once
#include "net/bsd/netinet/in.h"

// Gives the wire layout of an IGMP message, its type codes and the calls that send it. Joining and
// leaving both take a membership record and build their packet through igmp_sendpkt.
struct in_multi;

struct igmp {
    u_char igmp_type;
    u_char igmp_code;
    u_short igmp_cksum;
    uint32_t igmp_group;
};

#define IGMP_V1_MEMBERSHIP_REPORT 0x12
#define IGMP_V2_MEMBERSHIP_REPORT 0x16
#define IGMP_V2_LEAVE_GROUP 0x17
// Router versions are held in rti_type; 18 and 22 equal 0x12 and 0x16, the report types of the
// same versions.
#define IGMP_V1_ROUTER 18
#define IGMP_V2_ROUTER 22
#define IGMP_MAX_HOST_REPORT_DELAY 10
#define PR_FASTHZ_IGMP 5
#define IGMP_OTHERMEMBER 0
// Leaving sends a message only from this state.
#define IGMP_IREPORTEDLAST 1

struct igmpstat {
    u_int igps_rcv_total;
    u_int igps_rcv_tooshort;
    u_int igps_rcv_badsum;
    u_int igps_rcv_queries;
    u_int igps_rcv_badqueries;
    u_int igps_rcv_reports;
    u_int igps_rcv_badreports;
    u_int igps_rcv_ourreports;
    u_int igps_snd_reports;
};
extern struct igmpstat igmpstat;

#if defined(__i386__)
static_assert(sizeof(struct igmp) == 8, "an IGMP header is 8 bytes");
static_assert(sizeof(struct igmpstat) == 36, "nine IGMP counters");
#endif

void igmp_joingroup(struct in_multi* inm);
void igmp_leavegroup(struct in_multi* inm);
void igmp_sendpkt(struct in_multi* inm, int type, unsigned long addr);
void igmp_zero_statics(void);
